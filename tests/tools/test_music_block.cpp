// Checks the built music module's layout: sizes, the order list of the arrangement, the nine
// channel instruments and that every cell is one the player handles as intended.
#include <gtest/gtest.h>

#include "blocks.h"

namespace {

constexpr int OrderOffset = 128 * 12;
constexpr int PatternOffset = OrderOffset + 51;
constexpr int PatternBytes = 64 * 9 * 2;

TEST(ContentMusicModule, LayoutAndOrderList) {
  ASSERT_EQ(MusicModuleSize, PatternOffset + 12 * PatternBytes);
  const uint8_t orders[] = {0x01, 0x02, 0x03, 0x04, 0x04, 0x05, 0x05, 0x06, 0x06, 0x07,
                            0x07, 0x04, 0x04, 0x08, 0x09, 0x0A, 0x0B, 0x07, 0x07, 0x06,
                            0x06, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x01, 0xFF};
  for (int i = 0; i < 51; ++i) {
    uint8_t want = i < static_cast<int>(sizeof orders) ? orders[i] : 0;
    EXPECT_EQ(MusicModule[OrderOffset + i], want) << "order " << i;
  }
  // The player loads instrument n on channel n: the nine voices must all be set.
  for (int n = 0; n < 9; ++n) {
    int lit = 0;
    for (int b = 0; b < 11; ++b) lit += MusicModule[n * 12 + b] != 0;
    EXPECT_GT(lit, 0) << "instrument " << n;
    // KSL codes with bit 6 set would be swapped by the player.
    EXPECT_EQ(MusicModule[n * 12 + 2] & 0x40, 0);
    EXPECT_EQ(MusicModule[n * 12 + 3] & 0x40, 0);
  }
}

TEST(ContentMusicModule, CellsStayWithinWhatThePlayerHandlesWell) {
  int notes_per_channel[9] = {};
  for (int p = 1; p < 12; ++p) {
    for (int cell = 0; cell < 64 * 9; ++cell) {
      uint8_t note = MusicModule[PatternOffset + p * PatternBytes + cell * 2];
      uint8_t effect = MusicModule[PatternOffset + p * PatternBytes + cell * 2 + 1];
      SCOPED_TRACE(testing::Message()
                   << "pattern " << p << " row " << cell / 9 << " channel " << cell % 9);
      EXPECT_TRUE(note == 0 || (note >= 1 && note <= 96) || note == 0x7F);
      EXPECT_NE(effect, 0x05);  // percussion mode on
      EXPECT_NE(effect, 0x06);
      EXPECT_NE(effect & 0xF0, 0xD0);  // position jumps
      EXPECT_NE(effect, 0x03);         // the fade-in would end at full level on every channel
      if (note >= 1 && note <= 96) ++notes_per_channel[cell % 9];
    }
  }
  for (int c = 0; c < 9; ++c) EXPECT_GT(notes_per_channel[c], 32) << "channel " << c;
}

}  // namespace
