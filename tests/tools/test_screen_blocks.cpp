// Checks the built status row, closing screen and document against the layouts the viewer
// relies on, and that the raw block files left in build/blocks hold the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "blocks.h"

namespace {

uint8_t Char(const uint8_t* cells, int cell) {
  return cells[cell * 2];
}
uint8_t Attr(const uint8_t* cells, int cell) {
  return cells[cell * 2 + 1];
}

TEST(ContentStatusRow, NonBlankCellsAndAttributes) {
  struct Run {
    int first, last;
    uint8_t attribute;
    bool filled;
  };
  const Run runs[] = {
      {0, 12, 0x1C, false}, {13, 16, 0x1F, false}, {17, 17, 0x13, true}, {18, 18, 0x1F, false},
      {19, 28, 0x18, true}, {29, 29, 0x1F, false}, {30, 33, 0x18, true}, {34, 35, 0x1F, false},
      {36, 36, 0x18, true}, {37, 37, 0x13, true},  {38, 38, 0x18, true}, {39, 39, 0x13, true},
      {40, 40, 0x18, true}, {41, 41, 0x1F, false}, {42, 47, 0x18, true}, {48, 48, 0x1F, false},
      {49, 49, 0x18, true}, {50, 52, 0x13, true},  {53, 53, 0x18, true}, {54, 54, 0x1F, false},
      {55, 59, 0x18, true}, {60, 60, 0x1F, false}, {61, 61, 0x13, true}, {62, 79, 0x1F, false},
  };
  int covered = 0;
  for (const Run& run : runs) {
    for (int c = run.first; c <= run.last; ++c, ++covered) {
      SCOPED_TRACE(testing::Message() << "cell " << c);
      EXPECT_EQ(Attr(StatusRow, c), run.attribute);
      if (run.filled) {
        EXPECT_NE(Char(StatusRow, c), 0x20);
        EXPECT_NE(Char(StatusRow, c), 0x00);
      } else {
        EXPECT_EQ(Char(StatusRow, c), 0x20);
      }
    }
  }
  EXPECT_EQ(covered, 80);
}

TEST(ContentStatusRow, FixedCharacters) {
  const struct {
    int cell;
    uint8_t character;
  } fixed[] = {{17, '-'}, {36, '['}, {37, 0x1E}, {38, ','}, {39, 0x1F}, {40, ']'}, {47, ','},
               {49, '['}, {50, 'E'}, {51, 'S'},  {52, 'C'}, {53, ']'},  {61, '-'}};
  for (const auto& f : fixed) EXPECT_EQ(Char(StatusRow, f.cell), f.character) << f.cell;
  for (int c : {42, 43, 44, 45, 46, 55, 56, 57, 58, 59}) {
    EXPECT_TRUE(isalpha(Char(StatusRow, c))) << "key-help words are letters, cell " << c;
  }
}

TEST(ContentClosingScreen, RowsCharactersAndAttributes) {
  const uint8_t logo_chars[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF};
  const uint8_t logo_attrs[] = {0x03, 0x07, 0x08, 0x0B, 0x0F, 0x38, 0x3B, 0x78};
  const uint8_t text_attrs[] = {0x03, 0x07, 0x08, 0x0B};
  auto in = [](const uint8_t* set, int n, uint8_t v) { return memchr(set, v, n) != nullptr; };
  int marked = 0, squares = 0;
  for (int row = 0; row < 12; ++row) {
    for (int col = 0; col < 80; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << col);
      int cell = row * 80 + col;
      uint8_t ch = Char(ClosingScreen, cell), attr = Attr(ClosingScreen, cell);
      if (row >= 1 && row <= 5 && col <= 77) {
        EXPECT_TRUE(in(logo_chars, sizeof logo_chars, ch));
        EXPECT_TRUE(in(logo_attrs, sizeof logo_attrs, attr));
      } else if (row == 7 && col >= 16 && col <= 62) {
        EXPECT_TRUE(in(text_attrs, sizeof text_attrs, attr));
        squares += ch == 0xFE;
        if (col == 16 || col == 62) {
          EXPECT_NE(ch, 0x20);  // the text fills its columns
        }
      } else {
        EXPECT_EQ(ch, 0x20);
        if (row == 8 && attr == 0x03) {
          ++marked;
        } else {
          EXPECT_EQ(attr, 0x07);
        }
      }
    }
  }
  EXPECT_EQ(squares, 3);
  EXPECT_EQ(marked, 1);
}

bool DocumentAttribute(uint8_t a) {
  if (a == 0x38 || a == 0x3B) return true;
  const uint8_t fg[] = {1, 3, 5, 7, 8, 9, 10, 11, 13, 15};
  return memchr(fg, a, sizeof fg) != nullptr;
}

TEST(ContentDocument, SizeEndCellAndAttributes) {
  ASSERT_EQ(DocumentSize, 125 * 160 + 3);
  int blanks = 0;
  for (int cell = 0; cell < 125 * 80; ++cell) {
    uint8_t ch = Char(Document, cell), attr = Attr(Document, cell);
    ASSERT_TRUE(DocumentAttribute(attr)) << "row " << cell / 80 << " column " << cell % 80;
    ASSERT_FALSE(ch == 0 && attr == 0) << "end cell before the end, cell " << cell;
    blanks += ch == 0;
  }
  EXPECT_EQ(Document[125 * 160], 0);
  EXPECT_EQ(Document[125 * 160 + 1], 0);
  EXPECT_EQ(Document[125 * 160 + 2], 0);
  EXPECT_LT(blanks, 125 * 80 / 2);  // a text page, not an empty one
}

TEST(ContentBlockFiles, RawFilesMatchTheArrays) {
  const struct {
    const char* name;
    const uint8_t* data;
    int size;
  } blocks[] = {{"font.f16", ViewerFont, ViewerFontSize},
                {"music.hsc", MusicModule, MusicModuleSize},
                {"status.bin", StatusRow, StatusRowSize},
                {"closing.bin", ClosingScreen, ClosingScreenSize},
                {"document.bin", Document, DocumentSize}};
  static uint8_t buffer[32768];
  for (const auto& block : blocks) {
    std::string path = std::string(BLOCK_DIR) + "/" + block.name;
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    size_t got = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    EXPECT_EQ(got, static_cast<size_t>(block.size)) << path;
    EXPECT_EQ(memcmp(buffer, block.data, block.size), 0) << path;
  }
}

}  // namespace
