// Conversion between code page 437 and UTF-8 through iconv, with the tail of an unfinished UTF-8
// character kept for the next read.

#include "doorhost/session/charset.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace charset {
namespace {

constexpr size_t pending_limit = 4;  // longest UTF-8 character
constexpr size_t chunk_limit = 1024;
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

struct Charset {
  Mode mode = Mode::cp437;
  iconv_t to_utf8 = no_converter;
  iconv_t from_utf8 = no_converter;
  char pending[pending_limit] = {};
  size_t pending_length = 0;
};

Charset state;

// Length of the UTF-8 character that starts `bytes`, as far as `length` shows it: 0 when it is
// not UTF-8 at all, the full length when it is complete, more than `length` when it is cut off.
size_t utf8_length(const unsigned char* bytes, size_t length) {
  unsigned char lead = bytes[0];
  size_t need = lead < 0x80                    ? 1
                : lead >= 0xC2 && lead <= 0xDF ? 2
                : lead >= 0xE0 && lead <= 0xEF ? 3
                : lead >= 0xF0 && lead <= 0xF4 ? 4
                                               : 0;
  for (size_t i = 1; i < need && i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
  }
  return need;
}

// Converts `in` as far as it goes; stops before an unfinished character at its end.
size_t convert_from_utf8(const char* in, size_t length, char* out, int& refused, size_t& used) {
  char* in_at = const_cast<char*>(in);
  size_t in_left = length;
  char* out_at = out;
  size_t out_left = length;
  while (in_left > 0) {
    if (iconv(state.from_utf8, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1))
      break;
    if (errno == EINVAL) break;  // an unfinished character at the end
    if (errno != EILSEQ) break;
    size_t skip = utf8_length(reinterpret_cast<unsigned char*>(in_at), in_left);
    if (skip > in_left) break;  // cut off: wait for the rest
    ++refused;
    if (skip == 0) skip = 1;
    in_at += skip;
    in_left -= skip;
  }
  used = length - in_left;
  return static_cast<size_t>(out_at - out);
}

}  // namespace

bool start(Mode mode, char* error, size_t error_size) {
  reset();
  state.mode = mode;
  if (mode == Mode::cp437) return true;
  state.to_utf8 = iconv_open("UTF-8", "CP437");
  state.from_utf8 = iconv_open("CP437", "UTF-8");
  if (state.to_utf8 == no_converter || state.from_utf8 == no_converter) {
    std::snprintf(error, error_size, "this system's iconv cannot convert code page 437: %s",
                  std::strerror(errno));
    reset();
    return false;
  }
  return true;
}

void reset() {
  if (state.to_utf8 != no_converter) iconv_close(state.to_utf8);
  if (state.from_utf8 != no_converter) iconv_close(state.from_utf8);
  state = Charset{};
}

Mode mode() {
  return state.mode;
}

Mode mode_for_codeset(const char* codeset) {
  if (codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0))
    return Mode::utf8;
  return Mode::cp437;
}

Mode mode_for_terminal_type(const char* type) {
  static const char* const cp437_types[] = {"ansi", "ansi-bbs", "syncterm", "putty-sco"};
  if (type == nullptr || type[0] == '\0') return Mode::cp437;
  for (const char* known : cp437_types) {
    if (strcasecmp(type, known) == 0) return Mode::cp437;
  }
  return Mode::utf8;
}

size_t to_terminal(const char* text, size_t length, char* out) {
  if (state.mode == Mode::cp437) {
    std::memcpy(out, text, length);
    return length;
  }
  char* in_at = const_cast<char*>(text);
  size_t in_left = length;
  char* out_at = out;
  size_t out_left = out_growth * length;
  iconv(state.to_utf8, &in_at, &in_left, &out_at, &out_left);
  return static_cast<size_t>(out_at - out);
}

size_t from_terminal(const char* bytes, size_t length, char* out, int& refused) {
  if (state.mode == Mode::cp437) {
    std::memcpy(out, bytes, length);
    return length;
  }
  size_t produced = 0;
  char work[pending_limit + chunk_limit];
  while (length > 0) {
    size_t take = length < chunk_limit ? length : chunk_limit;
    std::memcpy(work, state.pending, state.pending_length);
    std::memcpy(work + state.pending_length, bytes, take);
    size_t total = state.pending_length + take;
    bytes += take;
    length -= take;
    size_t used = 0;
    produced += convert_from_utf8(work, total, out + produced, refused, used);
    // What is left is the start of a character that the next read completes.
    state.pending_length = total - used;
    if (state.pending_length >= pending_limit) {
      ++refused;
      state.pending_length = 0;
    }
    std::memcpy(state.pending, work + used, state.pending_length);
  }
  return produced;
}

}  // namespace charset
