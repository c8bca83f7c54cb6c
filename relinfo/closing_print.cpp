// The end-of-run print of the final page: each cell's glyph as UTF-8 (then through iconv to the
// terminal's own character set when that is not UTF-8), SGR colours on change.
#include "relinfo/closing_print.h"

#include <iconv.h>

#include <cstring>

#include "pc/cp437.h"

namespace relinfo {

namespace {

constexpr int Columns = 80;
constexpr int LineBytes = Columns * 24 + 64;
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Converts `in` with iconv; on failure of a character, a '?' stands in.
bool Convert(iconv_t cd, const char* in, size_t in_size, char* out, size_t* out_size) {
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t left = in_size, room = *out_size;
  while (left > 0) {
    if (iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1)) break;
    if (room == 0) return false;
    *dst++ = '?';
    --room;
    ++src;
    --left;
  }
  *out_size = static_cast<size_t>(dst - out);
  return true;
}

}  // namespace

bool PrintTextPage(FILE* out, const uint8_t* text, int rows, const char* charset) {
  bool to_utf8 = strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
  iconv_t to_terminal = to_utf8 ? reinterpret_cast<iconv_t>(-1) : iconv_open(charset, "UTF-8");
  bool ok = true;
  for (int r = 0; r < rows && ok; ++r) {
    const uint8_t* row = text + r * Columns * 2;
    int last = Columns - 1;  // trailing blanks on black are left out
    while (last >= 0 && (row[last * 2] == 0x20 || row[last * 2] == 0) &&
           (row[last * 2 + 1] & 0x70) == 0)
      --last;
    char line[LineBytes];
    int n = 0;
    int shown = -1;
    for (int c = 0; c <= last; ++c) {
      uint8_t ch = row[c * 2], attr = row[c * 2 + 1];
      if (attr != shown) {
        int fg = attr & 0x0F, bg = (attr >> 4) & 7;
        n += std::snprintf(line + n, sizeof line - n, "\x1b[0;%d;%dm",
                           (fg >= 8 ? 90 : 30) + AnsiColour[fg & 7], 40 + AnsiColour[bg]);
        shown = attr;
      }
      char glyph[pc::cp437::Utf8Limit];
      const int length = pc::cp437::ToUtf8(ch, glyph);
      std::memcpy(line + n, glyph, static_cast<size_t>(length));
      n += length;
    }
    n += std::snprintf(line + n, sizeof line - n, "\x1b[0m\n");
    if (to_utf8 || to_terminal == reinterpret_cast<iconv_t>(-1)) {
      ok = std::fwrite(line, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    } else {
      char converted[LineBytes * 2];
      size_t size = sizeof converted;
      iconv_t cd = to_terminal;
      ok = Convert(cd, line, static_cast<size_t>(n), converted, &size) &&
           std::fwrite(converted, 1, size, out) == size;
    }
  }
  if (to_terminal != reinterpret_cast<iconv_t>(-1)) iconv_close(to_terminal);
  return std::fflush(out) == 0 && ok;
}

}  // namespace relinfo
