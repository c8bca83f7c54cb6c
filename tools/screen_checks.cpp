// Layout checks for the document and the closing screen, run by the generator on every build
// so that a source edit that breaks what the viewer relies on fails the build.
#include "screen_checks.h"

namespace {

constexpr uint8_t LogoCharacters[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF};
constexpr uint8_t LogoAttributes[] = {0x03, 0x07, 0x08, 0x0B, 0x0F, 0x38, 0x3B, 0x78};
constexpr uint8_t TextAttributes[] = {0x03, 0x07, 0x08, 0x0B};
constexpr int LogoFirstRow = 1, LogoLastRow = 5, LogoLastColumn = 77;
constexpr int TextRow = 7, TextFirstColumn = 16, TextLastColumn = 62;
constexpr int MarkedBlankRow = 8;
constexpr uint8_t TextSquare = 0xFE;

template <int N>
bool Contains(const uint8_t (&set)[N], uint8_t value) {
  for (uint8_t v : set) {
    if (v == value) return true;
  }
  return false;
}

}  // namespace

bool IsDocumentAttribute(uint8_t attribute) {
  if (attribute == 0x38 || attribute == 0x3B) return true;
  if (attribute & 0xF0) return false;
  switch (attribute) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 15:
      return true;
    default:
      return false;
  }
}

bool CheckDocumentCells(const uint8_t* cells, GenError* error) {
  for (int i = 0; i < DocumentRowCount * 80; ++i) {
    uint8_t attribute = cells[2 * i + 1];
    if (!IsDocumentAttribute(attribute)) {
      return Fail(error, "line %d column %d: attribute %02Xh is not one of the document's colours",
                  i / 80 + 1, i % 80 + 1, attribute);
    }
  }
  return true;
}

bool CheckClosingLayout(const uint8_t* cells, GenError* error) {
  int marked = 0;
  int squares = 0;
  for (int row = 0; row < ClosingRowCount; ++row) {
    for (int column = 0; column < 80; ++column) {
      uint8_t character = cells[(row * 80 + column) * 2];
      uint8_t attribute = cells[(row * 80 + column) * 2 + 1];
      int line = row + 1, col = column + 1;
      bool logo = row >= LogoFirstRow && row <= LogoLastRow && column <= LogoLastColumn;
      bool text = row == TextRow && column >= TextFirstColumn && column <= TextLastColumn;
      if (logo) {
        if (!Contains(LogoCharacters, character)) {
          return Fail(error, "line %d column %d: the logo uses only B0 B1 B2 DB DC DF, not %02X",
                      line, col, character);
        }
        if (!Contains(LogoAttributes, attribute)) {
          return Fail(error, "line %d column %d: attribute %02X not allowed in the logo", line, col,
                      attribute);
        }
      } else if (text) {
        if (!Contains(TextAttributes, attribute)) {
          return Fail(error, "line %d column %d: attribute %02X not allowed in the text line", line,
                      col, attribute);
        }
        if (character < 0x20) {
          return Fail(error, "line %d column %d: control character in the text line", line, col);
        }
        squares += character == TextSquare;
      } else {
        bool marked_cell = row == MarkedBlankRow && attribute == 0x03;
        if (character != 0x20 || (attribute != 0x07 && !marked_cell)) {
          return Fail(error, "line %d column %d: must be a blank (20h) in 07h", line, col);
        }
        marked += marked_cell;
      }
    }
  }
  if (squares != 3) return Fail(error, "the text line has %d FEh squares, 3 expected", squares);
  if (marked != 1) return Fail(error, "row 8 has %d blanks in 03h, exactly 1 expected", marked);
  return true;
}
