// Turns the status row's description into its 80 cells and checks the row against the layout
// the viewer relies on: the attributes of every cell and the characters it finds by position.
#include "cell_row.h"

#include <cstdlib>
#include <cstring>

#include "text_lines.h"

namespace {

// Parses a line-based description into character and attribute pairs, then compares the finished
// row with a fixed table. ParseCellRow accepts runs in whatever order they come and marks each
// cell it fills, so overlaps and gaps are both found. CheckStatusLayout expects a complete row and
// therefore has to run after a successful parse. A change to the row's design needs the
// description and the table changed together.
struct StatusRun {
  int first;
  // Inclusive, so a single cell has first equal to last.
  int last;
  uint8_t attribute;
  // -2 stands for letters only. The classes are negative so that they cannot clash with a
  // character code.
  int character;  // -1: any text character; otherwise the fixed code
};

// The fixed layout: runs the viewer relies on, with their attribute and, where fixed, the code.
constexpr StatusRun StatusLayout[] = {
    {0, 12, 0x1C, 0x20},  {13, 16, 0x1F, 0x20}, {17, 17, 0x13, 0x2D}, {18, 18, 0x1F, 0x20},
    {19, 28, 0x18, -1},   {29, 29, 0x1F, 0x20}, {30, 33, 0x18, -1},   {34, 35, 0x1F, 0x20},
    {36, 36, 0x18, '['},  {37, 37, 0x13, 0x1E}, {38, 38, 0x18, ','},  {39, 39, 0x13, 0x1F},
    {40, 40, 0x18, ']'},  {41, 41, 0x1F, 0x20}, {42, 46, 0x18, -2},   {47, 47, 0x18, ','},
    {48, 48, 0x1F, 0x20}, {49, 49, 0x18, '['},  {50, 52, 0x13, -1},   {53, 53, 0x18, ']'},
    {54, 54, 0x1F, 0x20}, {55, 59, 0x18, -2},   {60, 60, 0x1F, 0x20}, {61, 61, 0x13, 0x2D},
    {62, 79, 0x1F, 0x20},
};

int Hex2(const char* s) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -100;
  };
  int v = digit(s[0]) * 16 + digit(s[1]);
  return v < 0 ? -1 : v;
}

// Accepts ASCII letters only; accented code page 437 letters do not pass.
bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool ParseCellRow(const uint8_t* text, int length, uint8_t* cells, GenError* error) {
  // Tracks coverage apart from the cell values, because no character or attribute value could mark
  // a cell as unset.
  bool described[StatusCells] = {};
  LineCursor cursor{text, length};
  char line[SourceLineLimit];
  for (LineCopy got; (got = NextLineCopy(&cursor, line)) != LineCopy::End;) {
    int n = cursor.number;
    if (got == LineCopy::TooLong) return Fail(error, "line %d: too long", n);
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    // Blank lines and lines holding just a comment describe nothing.
    if (*p == 0 || *p == ';') continue;
    char* after;
    long first = strtol(p, &after, 10);
    // strtol leaves the end pointer at the start when it finds no number, which tells a missing
    // number from a written 0.
    if (after == p) return Fail(error, "line %d: expected a cell number", n);
    long last = first;
    p = after;
    if (*p == '-') {
      last = strtol(p + 1, &after, 10);
      if (after == p + 1) return Fail(error, "line %d: expected the last cell after '-'", n);
      p = after;
    }
    // These three tests bound the run to 1-80 cells, so the narrowing to int and the fills of
    // content below stay in range. "-5" is read as a negative number and stops here too.
    if (first < 0 || last >= StatusCells || last < first) {
      return Fail(error, "line %d: cells %ld-%ld outside 0-%d", n, first, last, StatusCells - 1);
    }
    while (*p == ' ' || *p == '\t') ++p;
    int attribute = Hex2(p);
    if (attribute < 0 || (p[2] != ' ' && p[2] != '\t')) {
      return Fail(error, "line %d: expected a two-digit hex attribute", n);
    }
    if (attribute & 0x80) return Fail(error, "line %d: attribute %02X has bit 7 set", n, attribute);
    p += 2;
    while (*p == ' ' || *p == '\t') ++p;
    int count = static_cast<int>(last - first + 1);
    uint8_t content[StatusCells];
    // Only the first five letters are compared; something like "blanks" is caught later by the
    // test for text after the content.
    if (strncmp(p, "blank", 5) == 0) {
      memset(content, 0x20, count);
      p += 5;
    } else if (strncmp(p, "char ", 5) == 0) {
      int code = Hex2(p + 5);
      if (code < 0) return Fail(error, "line %d: expected a two-digit hex code after char", n);
      memset(content, code, count);
      p += 7;
    } else if (*p == '"') {
      // The text ends at the first quote that follows, so it cannot contain one; a quote character
      // has to be given as char 22 in a run of its own.
      char* close = strchr(p + 1, '"');
      if (!close) return Fail(error, "line %d: text without closing quote", n);
      int got = static_cast<int>(close - p - 1);
      // Text is neither padded nor cut: cells 36-38 need exactly three characters between the
      // quotes.
      if (got != count) {
        return Fail(error, "line %d: text has %d characters for %d cells", n, got, count);
      }
      memcpy(content, p + 1, count);
      p = close + 1;
    } else {
      return Fail(error, "line %d: content must be blank, char XX or a quoted text", n);
    }
    while (*p == ' ' || *p == '\t') ++p;
    // The scan resumes behind the closing quote, so a ';' within the text belongs to the text and
    // only a later one starts a comment.
    if (*p != 0 && *p != ';') return Fail(error, "line %d: unexpected text after the content", n);
    for (int c = 0; c < count; ++c) {
      int cell = static_cast<int>(first) + c;
      if (described[cell]) return Fail(error, "line %d: cell %d described twice", n, cell);
      described[cell] = true;
      // Cell 36 with attribute 18 and text "[" stores 5Bh at byte 72 and 18h at byte 73.
      cells[cell * 2] = content[c];
      cells[cell * 2 + 1] = static_cast<uint8_t>(attribute);
    }
  }
  // Runs can come in any order, so gaps can be found only after the last line.
  for (int c = 0; c < StatusCells; ++c) {
    if (!described[c]) return Fail(error, "cell %d is not described", c);
  }
  return true;
}

bool CheckStatusLayout(const uint8_t* cells, GenError* error) {
  // The runs follow one another from 0 to 79 without a gap, so every cell is checked; a new run
  // must keep it that way.
  for (const StatusRun& run : StatusLayout) {
    for (int c = run.first; c <= run.last; ++c) {
      uint8_t character = cells[c * 2];
      uint8_t attribute = cells[c * 2 + 1];
      if (attribute != run.attribute) {
        return Fail(error, "cell %d: attribute %02X, the layout needs %02X", c, attribute,
                    run.attribute);
      }
      // A negative class skips this comparison and is handled by one of the two tests below.
      if (run.character >= 0 && character != run.character) {
        return Fail(error, "cell %d: character %02X, the layout needs %02X", c, character,
                    run.character);
      }
      // Refuses the codes up to the space as well as FFh; codes from 80h to FEh pass.
      if (run.character == -1 && (character <= 0x20 || character == 0xFF)) {
        return Fail(error, "cell %d: name, version and key name must be printable", c);
      }
      if (run.character == -2 && !IsLetter(character)) {
        return Fail(error, "cell %d: key-help words are letters only", c);
      }
    }
  }
  return true;
}
