// The code page 437 tables: iconv gives the characters 80h-FFh, a table the glyphs that the PC
// draws for the control codes 00h-1Fh and 7Fh, which iconv leaves as controls.
#include "pc/cp437.h"

#include <iconv.h>

#include <cstring>
#include <mutex>

namespace pc::cp437 {

namespace {

constexpr uint16_t LowGlyphs[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t House = 0x2302;

struct Controls {
  uint8_t code, stand_in;
};
constexpr Controls ActedOn[] = {{0x00, ' '}, {0x07, '*'}, {0x08, '#'}, {0x09, 'o'},
                                {0x0A, '#'}, {0x0C, '+'}, {0x0D, 'd'}, {0x1B, '<'}};

struct TableRecord {
  char utf8[256][Utf8Limit] = {};
};
TableRecord Table;
std::once_flag Built;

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

void Build() {
  for (int c = 0; c < 0x80; ++c) {
    uint32_t code = c < 0x20 ? LowGlyphs[c] : c == 0x7F ? House : static_cast<uint32_t>(c);
    PutUtf8(Table.utf8[c], code);
  }
  iconv_t cd = iconv_open("UTF-8", "CP437");
  for (int c = 0x80; c < 0x100; ++c) {
    char in = static_cast<char>(c);
    char* src = &in;
    char* dst = Table.utf8[c];
    size_t left = 1, room = Utf8Limit - 1;
    if (cd == reinterpret_cast<iconv_t>(-1) ||
        iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1))
      std::strcpy(Table.utf8[c], "?");
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
}

}  // namespace

int ToUtf8(uint8_t code, char out[Utf8Limit]) {
  std::call_once(Built, Build);
  std::memcpy(out, Table.utf8[code], Utf8Limit);
  return static_cast<int>(std::strlen(out));
}

uint8_t ToTerminalByte(uint8_t code) {
  for (const Controls& c : ActedOn)
    if (c.code == code) return c.stand_in;
  return code;
}

}  // namespace pc::cp437
