// The font's text glyph sheet: each glyph is a header line "glyph XX name" (XX its code in hex)
// followed by 16 rows of 8 pixels drawn with '.' (off) and '#' (on). Lines starting with ';'
// are comments. All 256 codes must be drawn exactly once.
#pragma once

#include <cstdint>

#include "gen_error.h"

constexpr int FontGlyphs = 256;
constexpr int FontRows = 16;
constexpr int FontBytes = FontGlyphs * FontRows;

bool ParseFontSheet(const uint8_t* text, int length, uint8_t* font, GenError* error);
// Checks the fixed glyphs: 00h, 20h and FFh empty, 41h exactly as the letter style demands.
bool CheckFontLayout(const uint8_t* font, GenError* error);
