// Converts ANSI art into text cells: tracks the SGR colour state the way a PC ANSI driver does
// (bold gives the bright foreground) and places each byte in the next cell of its row.
#include "ansi_art.h"

#include <cstring>

namespace {

// Walks the bytes of an ANSI source once, keeping a pen and a cell position, and writes a
// character and an attribute for each printable byte. ParseAnsiArt first fills the whole block,
// then lets colour sequences change the pen through ApplySgr and cursor moves advance the column.
// PenAttribute packs the pen into an attribute only when a byte is placed. Whatever is not
// understood stops the parse with a message, and the cells written up to then stay in the caller's
// buffer.
constexpr uint8_t Esc = 0x1B;
constexpr uint8_t SauceEnd = 0x1A;
constexpr int ParamLimit = 16;
// ANSI colour numbers (red before blue) to PC colour numbers (blue before red).
constexpr int PcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Both colours are held as PC numbers 0-7 and brightness apart from them, so a new foreground
// keeps the bold state.
struct Pen {
  int foreground = 7;
  int background = 0;
  bool bold = false;
};

// For SGR 1;33;44 the foreground is PcColour[3] = 6, the background PcColour[4] = 1 and bold adds
// 8, giving 1Eh. As the background stays within 0-7, bit 7 of the attribute is never set.
uint8_t PenAttribute(const Pen& pen) {
  return static_cast<uint8_t>(pen.background << 4 | pen.foreground | (pen.bold ? 8 : 0));
}

// Applies the parameters from left to right, so 0;1;31 resets first and ends as bright red, while
// 1;31;0 ends as the default pen.
bool ApplySgr(Pen* pen, const int* params, int count, int line, int column, GenError* error) {
  // ESC [ m without parameters means the same as ESC [ 0 m.
  if (count == 0) {
    *pen = Pen{};
    return true;
  }
  for (int i = 0; i < count; ++i) {
    int p = params[i];
    if (p == 0) {
      *pen = Pen{};
    } else if (p == 1) {
      pen->bold = true;
    } else if (p == 22) {
      pen->bold = false;
    } else if (p == 25 || p == 27) {
      // blink off, inverse off: the state already lacks them
    } else if (p >= 30 && p <= 37) {
      pen->foreground = PcColour[p - 30];
    } else if (p == 39) {
      pen->foreground = 7;
    } else if (p >= 40 && p <= 47) {
      pen->background = PcColour[p - 40];
    } else if (p == 49) {
      pen->background = 0;
    } else if (p >= 90 && p <= 97) {
      // Bright colours share the bold flag: 91 gives 4 with bold, shown as 12, and a later 22
      // brings it back to 4.
      pen->foreground = PcColour[p - 90];
      pen->bold = true;
    } else if (p == 5 || p == 6) {
      return Fail(error, "line %d column %d: blink (SGR %d) has no cell form here", line, column,
                  p);
    } else {
      return Fail(error, "line %d column %d: unsupported colour code SGR %d", line, column, p);
    }
  }
  return true;
}

}  // namespace

bool ParseAnsiArt(const uint8_t* text, int length, int rows, AnsiFill fill, uint8_t* cells,
                  GenError* error) {
  const uint8_t* end = static_cast<const uint8_t*>(memchr(text, SauceEnd, length));
  // Cutting the length here keeps the bytes after the 1Ah mark from being read as art.
  if (end) length = static_cast<int>(end - text);
  // Filling every cell first lets short rows and cursor moves simply skip cells: what they leave
  // out already holds the fill.
  for (int i = 0; i < rows * CellColumns; ++i) {
    cells[2 * i] = fill.character;
    cells[2 * i + 1] = fill.attribute;
  }
  // The pen lives outside the loop, so colours carry over from one row to the next.
  Pen pen;
  int row = 0;     // 0-based row being filled
  int column = 0;  // next cell in the row
  int i = 0;
  while (i < length) {
    uint8_t byte = text[i];
    int line = row + 1;
    if (byte == '\r') {
      if (i + 1 >= length || text[i + 1] != '\n') {
        return Fail(error, "line %d column %d: CR without LF (rows end in CR LF)", line,
                    column + 1);
      }
      i += 2;
      ++row;
      column = 0;
      continue;
    }
    if (byte == '\n') {
      return Fail(error, "line %d column %d: LF without CR (rows end in CR LF)", line, column + 1);
    }
    if (byte == Esc) {
      if (i + 1 >= length || text[i + 1] != '[') {
        return Fail(error, "line %d column %d: ESC not followed by '['", line, column + 1);
      }
      int params[ParamLimit];
      int count = 0;
      // -1 means that no digit has been seen, which tells an empty parameter from a written 0.
      int value = -1;
      int j = i + 2;
      for (; j < length && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';'); ++j) {
        if (text[j] == ';') {
          // The character left at j is then a ';', and the limit test after the loop turns this
          // exit into an error.
          if (count == ParamLimit) break;
          params[count++] = value < 0 ? 0 : value;
          value = -1;
        } else {
          value = (value < 0 ? 0 : value) * 10 + (text[j] - '0');
          // The cap keeps a long digit run from overflowing int; 9999 is still no accepted colour
          // code and lies past column 80.
          if (value > 9999) value = 9999;
        }
      }
      if (j >= length) {
        return Fail(error, "line %d column %d: unfinished escape sequence", line, column + 1);
      }
      // The last parameter has no ';' after it, so it is stored here. A trailing ';' counts as one
      // more empty parameter: "1;" gives 1 and 0, while "ESC [ m" gives none.
      if (value >= 0 || (count > 0 && text[j - 1] == ';')) {
        if (count == ParamLimit) {
          return Fail(error, "line %d column %d: too many parameters", line, column + 1);
        }
        params[count++] = value < 0 ? 0 : value;
      }
      uint8_t final = text[j];
      if (final == 'm') {
        if (!ApplySgr(&pen, params, count, line, column + 1, error)) return false;
      } else if (final == 'C') {
        int steps = count == 0 ? 1 : params[0];
        if (row >= rows) return Fail(error, "line %d: more than %d rows", line, rows);
        // The sum may equal 80, which leaves the cursor just behind the last cell; only a further
        // printable byte would then be refused.
        if (count > 1 || column + steps > CellColumns) {
          return Fail(error, "line %d column %d: cursor move past column %d", line, column + 1,
                      CellColumns);
        }
        column += steps;
      } else {
        char shown = final >= 0x20 && final < 0x7F ? static_cast<char>(final) : '?';
        return Fail(error, "line %d column %d: unsupported escape sequence ending in '%c'", line,
                    column + 1, shown);
      }
      i = j + 1;
      continue;
    }
    if (byte < 0x20) {
      return Fail(error, "line %d column %d: control byte %02Xh has no cell form", line, column + 1,
                  byte);
    }
    // The row is tested when a cell is needed, not at CR LF, so the last row may also end in CR
    // LF.
    if (row >= rows) return Fail(error, "line %d: more than %d rows", line, rows);
    if (column >= CellColumns) {
      return Fail(error, "line %d column %d: row longer than %d columns", line, column + 1,
                  CellColumns);
    }
    uint8_t* cell = cells + row * CellRowBytes + column * 2;
    cell[0] = byte;
    cell[1] = PenAttribute(pen);
    ++column;
    ++i;
  }
  // A last row without CR LF counts only if its column has moved. With 25 rows, row is 24 and
  // column above 0 without the final CR LF, or row is 25 and column 0 with it; both give 25.
  int found = row + (column > 0 ? 1 : 0);
  if (found != rows) return Fail(error, "the art has %d rows, %d expected", found, rows);
  return true;
}
