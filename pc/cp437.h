// Code page 437 for terminals: each character code as the UTF-8 of the glyph a PC shows for it
// (the 33 control codes included), and as a byte safe to send to a terminal that speaks code
// page 437 itself.
#pragma once

#include <cstdint>

namespace pc::cp437 {

constexpr int Utf8Limit = 4;  // bytes of one character, with a terminating zero

// The UTF-8 of `code`'s glyph, zero-terminated, in `out`; gives its length (1 to 3).
int ToUtf8(uint8_t code, char out[Utf8Limit]);
// `code` itself, or for the control codes that a code page 437 terminal acts on (NUL, BEL, BS,
// HT, LF, FF, CR, ESC) a printable byte that looks alike.
uint8_t ToTerminalByte(uint8_t code);

}  // namespace pc::cp437
