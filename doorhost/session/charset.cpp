// Conversion between code page 437 and UTF-8 through iconv, and the reader of typed bytes that
// tells a well-formed UTF-8 character from code page 437 bytes, one byte at a time.

#include "doorhost/session/charset.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace charset {
namespace {

constexpr int utf8_limit = 4;  // longest UTF-8 character
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

struct Charset {
  Mode mode = Mode::cp437;
  iconv_t to_utf8 = no_converter;
  iconv_t from_utf8 = no_converter;
  uint8_t held[utf8_limit] = {};
  int held_length = 0;
  int held_need = 0;  // the length the lead byte announced
};

Charset state;

// The length a UTF-8 lead byte announces, 0 for a byte that cannot start a multi-byte
// character (ASCII, a continuation byte, the overlong leads C0 and C1, F5 and above).
int announced_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow what is held: a continuation byte, and for the second byte the
// narrower ranges that rule out overlong forms, surrogates and code points past U+10FFFF.
bool continues(uint8_t byte) {
  if (state.held_length == 1) {
    switch (state.held[0]) {
      case 0xE0:
        return byte >= 0xA0 && byte <= 0xBF;
      case 0xED:
        return byte >= 0x80 && byte <= 0x9F;
      case 0xF0:
        return byte >= 0x90 && byte <= 0xBF;
      case 0xF4:
        return byte >= 0x80 && byte <= 0x8F;
      default:
        break;
    }
  }
  return (byte & 0xC0) == 0x80;
}

// The held character is complete: its code page 437 byte, or refused.
int convert_held(char* out, int& refused) {
  char* in_at = reinterpret_cast<char*>(state.held);
  size_t in_left = static_cast<size_t>(state.held_length);
  char converted[utf8_limit];
  char* out_at = converted;
  size_t out_left = sizeof converted;
  iconv(state.from_utf8, nullptr, nullptr, nullptr, nullptr);
  size_t result = iconv(state.from_utf8, &in_at, &in_left, &out_at, &out_left);
  size_t produced = static_cast<size_t>(out_at - converted);
  // A multi-byte character stands for one of the upper 128 bytes; anything else (no mapping,
  // or a mapping onto a control byte) has no code page 437 form: a character the door cannot
  // take. Only on a code page 437 terminal is a pair of bytes taken as what it shows there: two
  // code page 437 characters that happen to look like UTF-8 (the box characters CD BB, "═╗").
  // Three or four such bytes are a UTF-8 caller's (a euro sign, an emoji) on any terminal.
  if (result == static_cast<size_t>(-1) || produced != 1 ||
      static_cast<uint8_t>(converted[0]) < 0x80) {
    if (state.mode == Mode::cp437 && state.held_length == 2) return release(out);
    state.held_length = state.held_need = 0;
    ++refused;
    return 0;
  }
  state.held_length = state.held_need = 0;
  out[0] = converted[0];
  return 1;
}

}  // namespace

bool start(Mode mode, char* error, size_t error_size) {
  reset();
  state.mode = mode;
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
  if (state.mode == Mode::cp437 || state.to_utf8 == no_converter) {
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

int take(uint8_t byte, char* out, int& refused) {
  int count = 0;
  if (state.held_length > 0) {
    if (continues(byte)) {
      state.held[state.held_length++] = byte;
      if (state.held_length < state.held_need) return 0;
      if (state.from_utf8 == no_converter) return release(out);
      return convert_held(out, refused);
    }
    count = release(out);  // not UTF-8 after all: the held bytes are code page 437
  }
  int need = announced_length(byte);
  if (need > 0) {
    state.held[0] = byte;
    state.held_length = 1;
    state.held_need = need;
    return count;
  }
  out[count++] = static_cast<char>(byte);
  return count;
}

bool holding() {
  return state.held_length > 0;
}

int release(char* out) {
  int count = state.held_length;
  std::memcpy(out, state.held, static_cast<size_t>(count));
  state.held_length = state.held_need = 0;
  return count;
}

}  // namespace charset
