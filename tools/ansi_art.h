// ANSI art sources: code page 437 bytes with ESC [ ... m colour sequences and ESC [ n C cursor
// moves, CR LF line ends, at most 80 columns a row, optionally ended by a SAUCE record after a
// 1Ah byte. They are turned into text cells (character byte, attribute byte).
#pragma once

#include <cstdint>

#include "gen_error.h"

constexpr int CellColumns = 80;
constexpr int CellRowBytes = CellColumns * 2;

struct AnsiFill {
  uint8_t character = 0x20;  // what fills the cells a row leaves out
  uint8_t attribute = 0x07;
};

// Converts exactly `rows` rows into `cells` (rows * 160 bytes). Anything that has no text-cell
// form (blink, bright backgrounds, other escape sequences, control bytes, long rows, a wrong
// row count) is rejected with a message naming the line and column.
bool ParseAnsiArt(const uint8_t* text, int length, int rows, AnsiFill fill, uint8_t* cells,
                  GenError* error);
