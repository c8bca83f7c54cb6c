// Checks the built font block: the fixed glyphs, the letter metrics, the line-drawing and block
// characters, and that every character the other blocks show is actually drawn.
#include <gtest/gtest.h>

#include <cstring>

#include "blocks.h"

namespace {

const uint8_t* Glyph(int code) {
  return ViewerFont + code * 16;
}

// Lowest and highest lit scan line of a glyph; -1 for an empty glyph.
void LitRange(int code, int* top, int* bottom) {
  *top = *bottom = -1;
  for (int r = 0; r < 16; ++r) {
    if (Glyph(code)[r] == 0) continue;
    if (*top < 0) *top = r;
    *bottom = r;
  }
}

int PixelCount(int code) {
  int n = 0;
  for (int r = 0; r < 16; ++r) n += __builtin_popcount(Glyph(code)[r]);
  return n;
}

TEST(ContentFont, FixedGlyphs) {
  for (int code : {0x00, 0x20, 0xFF}) {
    EXPECT_EQ(PixelCount(code), 0) << "glyph " << code;
  }
  const uint8_t a[16] = {0x00, 0x00, 0x7F, 0x0F, 0x1B, 0x33, 0x63, 0xFF,
                         0xC3, 0xC3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(memcmp(Glyph(0x41), a, 16), 0);
}

TEST(ContentFont, LetterAndDigitMetrics) {
  int capitals_on_2_to_10 = 0, capitals = 0;
  for (int code = 0; code < 128; ++code) {
    bool capital = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
    bool lower = code >= 'a' && code <= 'z';
    if (!capital && !lower) continue;
    int top, bottom;
    LitRange(code, &top, &bottom);
    SCOPED_TRACE(testing::Message() << "glyph " << static_cast<char>(code));
    ASSERT_GE(top, 0);
    EXPECT_LE(bottom, 13);  // lines 14 and 15 stay empty
    if (capital) {
      ++capitals;
      EXPECT_GE(top, 1);
      capitals_on_2_to_10 += top == 2 && bottom == 10;
    }
    if (lower && strchr("acemnorsuvwxz", code)) {
      EXPECT_EQ(top, 5);
      EXPECT_EQ(bottom, 10);
    }
    if (lower && strchr("gjpqy", code)) {
      EXPECT_EQ(bottom, 13);  // descenders
    }
    if (lower && strchr("bdhkl", code)) {
      EXPECT_EQ(top, 2);  // ascenders
    }
  }
  EXPECT_GE(capitals_on_2_to_10 * 10, capitals * 9);  // "mostly" on lines 2 to 10
}

TEST(ContentFont, LineDrawingAndBlocks) {
  // Single horizontal rule on line 7 across the whole cell; vertical bar through all 16 lines.
  for (int r = 0; r < 16; ++r) {
    SCOPED_TRACE(testing::Message() << "line " << r);
    EXPECT_EQ(Glyph(0xC4)[r], r == 7 ? 0xFF : 0x00);
    EXPECT_NE(Glyph(0xB3)[r], 0);
    EXPECT_EQ(Glyph(0xB3)[r], Glyph(0xB3)[0]);
    EXPECT_EQ(Glyph(0xDB)[r], 0xFF);
    EXPECT_EQ(Glyph(0xDC)[r], r >= 8 ? 0xFF : 0x00);
    EXPECT_EQ(Glyph(0xDF)[r], r < 8 ? 0xFF : 0x00);
    for (int shade : {0xB0, 0xB1, 0xB2}) {
      EXPECT_NE(Glyph(shade)[r], 0);
    }
  }
  EXPECT_LT(PixelCount(0xB0), PixelCount(0xB1));
  EXPECT_LT(PixelCount(0xB1), PixelCount(0xB2));
  // Every box-drawing character reaches the cell's edges where its arms point; a rule that
  // leaves the left edge lies on line 7 (single) or on lines 6 and 8 (double).
  for (int code = 0xB3; code <= 0xDA; ++code) {
    int top, bottom;
    LitRange(code, &top, &bottom);
    SCOPED_TRACE(testing::Message() << "glyph " << std::hex << code);
    bool up = top == 0, down = bottom == 15;
    bool left = false, right = false;
    for (int r = 5; r <= 9; ++r) {
      left = left || (Glyph(code)[r] & 0x80);
      right = right || (Glyph(code)[r] & 0x01);
    }
    EXPECT_GE(up + down + left + right, 2);
    if (left) {
      bool single = Glyph(code)[7] & 0x80, twin = (Glyph(code)[6] & Glyph(code)[8]) & 0x80;
      EXPECT_TRUE(single != twin);
    }
  }
}

TEST(ContentFont, EveryCharacterShownIsDrawn) {
  bool used[256] = {};
  for (int i = 0; i < DocumentSize - 3; i += 2) used[Document[i]] = true;
  for (int i = 0; i < StatusRowSize; i += 2) used[StatusRow[i]] = true;
  for (int i = 0; i < ClosingScreenSize; i += 2) used[ClosingScreen[i]] = true;
  for (int code : {0xFA, 0xF9, 0x2D, 0x07, 0x04, 0xFE}) used[code] = true;  // level meter
  for (int code = 0; code < 256; ++code) {
    if (!used[code] || code == 0x00 || code == 0x20 || code == 0xFF) continue;
    EXPECT_GT(PixelCount(code), 0) << "glyph " << std::hex << code << " is used but empty";
  }
  // The meter's dots grow with the level.
  EXPECT_LT(PixelCount(0xFA), PixelCount(0xF9));
  EXPECT_LT(PixelCount(0xF9), PixelCount(0xFE));
}

}  // namespace
