// The end-of-run print of the final page: each cell's character through iconv (the 33 glyphs
// that code page 437 draws for control codes come from a table), SGR colours on change.
#include "relinfo/closing_print.h"

#include <iconv.h>

#include <cstring>

namespace relinfo {

namespace {

constexpr int Columns = 80;
constexpr int LineBytes = Columns * 24 + 64;
// Unicode for the glyphs of codes 00h-1Fh and 7Fh.
constexpr uint16_t LowGlyphs[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t House = 0x2302;
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int PutUtf8(char* out, uint32_t code) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code >> 12));
  out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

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
  iconv_t from437 = iconv_open("UTF-8", "CP437");
  bool to_utf8 = strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0;
  iconv_t to_terminal = to_utf8 ? reinterpret_cast<iconv_t>(-1) : iconv_open(charset, "UTF-8");
  if (from437 == reinterpret_cast<iconv_t>(-1)) return false;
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
      if (ch < 0x20) {
        n += PutUtf8(line + n, LowGlyphs[ch]);
      } else if (ch == 0x7F) {
        n += PutUtf8(line + n, House);
      } else if (ch < 0x80) {
        line[n++] = static_cast<char>(ch);
      } else {
        char in = static_cast<char>(ch);
        size_t room = 4;
        if (!Convert(from437, &in, 1, line + n, &room)) room = 0;
        n += static_cast<int>(room);
      }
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
  iconv_close(from437);
  if (to_terminal != reinterpret_cast<iconv_t>(-1)) iconv_close(to_terminal);
  return std::fflush(out) == 0 && ok;
}

}  // namespace relinfo
