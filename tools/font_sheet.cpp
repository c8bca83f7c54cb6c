// Turns the font's glyph sheet into the 4,096-byte font block (16 bytes a glyph, bit 7 the
// leftmost pixel) and checks the glyphs whose look is fixed.
#include "font_sheet.h"

#include <cstring>
#include <initializer_list>

#include "text_lines.h"

namespace {

// Reads a drawn glyph sheet with a two-state loop: between glyphs it looks for a header, and
// within a glyph it takes exactly 16 pixel rows. ParseFontSheet packs each row into one byte and
// insists that every code is drawn once. CheckFontLayout then tests the finished block, comparing
// code 41h with the table here byte for byte.
constexpr uint8_t GlyphA[FontRows] = {0x00, 0x00, 0x7F, 0x0F, 0x1B, 0x33, 0x63, 0xFF,
                                      0xC3, 0xC3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty line counts as blank too, as the loop then finds nothing against it.
bool IsBlankLine(const char* line, int length) {
  for (int i = 0; i < length; ++i) {
    if (line[i] != ' ' && line[i] != '\t') return false;
  }
  return true;
}

}  // namespace

bool ParseFontSheet(const uint8_t* text, int length, uint8_t* font, GenError* error) {
  bool drawn[FontGlyphs] = {};
  memset(font, 0, FontBytes);
  LineCursor cursor{text, length};
  const char* line;
  int line_length;
  int glyph = -1;  // glyph being drawn, -1 between glyphs
  int row = 0;
  while (NextLine(&cursor, &line, &line_length)) {
    // Comments and blank lines are skipped only between glyphs; inside one they are taken as a
    // pixel row and fail.
    if (glyph < 0) {
      if (line_length == 0 || line[0] == ';' || IsBlankLine(line, line_length)) continue;
      // The length is tested first, so the fixed positions read after it lie within the line. A
      // name after the code is optional and ignored.
      if (line_length < 8 || strncmp(line, "glyph ", 6) != 0 || HexDigit(line[6]) < 0 ||
          HexDigit(line[7]) < 0 || (line_length > 8 && line[8] != ' ')) {
        return Fail(error, "line %d: expected \"glyph XX\" with a hex code", cursor.number);
      }
      // "glyph 41 A" gives 4 * 16 + 1 = 65, and two hex digits cannot exceed 255, the last glyph.
      glyph = HexDigit(line[6]) * 16 + HexDigit(line[7]);
      if (drawn[glyph]) {
        return Fail(error, "line %d: glyph %02X drawn twice", cursor.number, glyph);
      }
      drawn[glyph] = true;
      row = 0;
      continue;
    }
    if (line_length != 8) {
      return Fail(error, "line %d: glyph %02X row %d must be 8 pixels of '.' or '#'", cursor.number,
                  glyph, row);
    }
    uint8_t bits = 0;
    for (int x = 0; x < 8; ++x) {
      if (line[x] == '#') {
        // The leftmost pixel goes to bit 7: "##......" becomes C0h.
        bits |= 0x80 >> x;
      } else if (line[x] != '.') {
        return Fail(error, "line %d column %d: pixel must be '.' or '#'", cursor.number, x + 1);
      }
    }
    // Row 2 of glyph 41h lands at 65 * 16 + 2 = 1042.
    font[glyph * FontRows + row] = bits;
    // The sixteenth row ends the glyph, so the next line is read as a header again.
    if (++row == FontRows) glyph = -1;
  }
  // Reached when the text ends in the middle of a glyph.
  if (glyph >= 0) {
    return Fail(error, "line %d: glyph %02X has only %d of 16 rows", cursor.number, glyph, row);
  }
  for (int g = 0; g < FontGlyphs; ++g) {
    if (!drawn[g]) return Fail(error, "glyph %02X is missing from the sheet", g);
  }
  return true;
}

bool CheckFontLayout(const uint8_t* font, GenError* error) {
  for (int g : {0x00, 0x20, 0xFF}) {
    for (int r = 0; r < FontRows; ++r) {
      if (font[g * FontRows + r] != 0) return Fail(error, "glyph %02X must be empty", g);
    }
  }
  if (memcmp(font + 0x41 * FontRows, GlyphA, FontRows) != 0) {
    return Fail(error, "glyph 41 must be 00 00 7F 0F 1B 33 63 FF C3 C3 C3 00 00 00 00 00");
  }
  for (int g = 0; g < FontGlyphs; ++g) {
    // Covers the digits as well as both letter cases.
    bool letter = (g >= '0' && g <= '9') || (g >= 'A' && g <= 'Z') || (g >= 'a' && g <= 'z');
    if (letter && (font[g * FontRows + 14] != 0 || font[g * FontRows + 15] != 0)) {
      return Fail(error, "glyph %02X: scan lines 14 and 15 must stay empty", g);
    }
  }
  return true;
}
