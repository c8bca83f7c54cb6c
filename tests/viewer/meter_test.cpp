// The level meter: the cell for every level byte, where the cells go in the status row, and a
// meter drawn from the real player while it plays the built-in module.

#include "viewer/meter.h"

#include <cstring>

#include "machine_fixture.h"
#include "pc/pc.h"
#include "viewer/music_player.h"

#ifdef VIEWER_HAVE_DATA
#include "viewer/data/blocks.h"
#endif

namespace viewer_test {
namespace {

using Meter = Machine;

TEST(MeterCells, EachLevelBandHasItsGlyphAndColour) {
  struct Band {
    int low, high;
    uint8_t character, attribute;
  };
  const Band bands[] = {
      {0, 2, 0x20, 0x13},  {3, 4, 0xFA, 0x13},   {5, 6, 0xF9, 0x13},    {7, 8, 0x2D, 0x13},
      {9, 10, 0x07, 0x13}, {11, 12, 0x04, 0x13}, {13, 254, 0xFE, 0x1B}, {255, 255, 0x20, 0x1B},
  };
  int checked = 0;
  for (const Band& b : bands) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the last
    // band.
    for (int level = b.low; level <= b.high; ++level, ++checked) {
      const viewer::MeterCell cell = viewer::MeterCellForLevel(static_cast<uint8_t>(level));
      EXPECT_EQ(cell.character, b.character) << "level " << level;
      EXPECT_EQ(cell.attribute, b.attribute) << "level " << level;
    }
  }
  // The band widths 3 + 5 * 2 + 242 + 1 make 256, so a band edited to leave a gap or an overlap
  // shows up here.
  EXPECT_EQ(checked, 256);
}

// Fills row 0 with a pattern the meter never writes.
void FillStatusRow(uint8_t* text) {
  // The values run from 0x80 to 0x86, clear of the characters and attributes in the band table;
  // byte 20, for example, gets 0x80 + 6.
  for (int i = 0; i < 160; ++i) text[i] = static_cast<uint8_t>(0x80 + i % 7);
}

// Needs FillStatusRow to have run on the same buffer, as it recomputes that pattern for cells 0,
// 10 to 69 and 79.
void ExpectOnlyMeterCellsChanged(const uint8_t* text) {
  for (int cell = 0; cell < 80; ++cell) {
    const bool meter = (cell >= 1 && cell <= 9) || (cell >= 70 && cell <= 78);
    if (meter) continue;
    EXPECT_EQ(text[2 * cell], 0x80 + (2 * cell) % 7) << "cell " << cell;
    EXPECT_EQ(text[2 * cell + 1], 0x80 + (2 * cell + 1) % 7) << "cell " << cell;
  }
}

// Channel n is drawn at cell n and again at cell 79 - n: channel 1 at 1 and 78, channel 9 at 9 and
// 70. The expected cells come from ChannelRecord as it stands now, so call this straight after a
// draw.
void ExpectMirroredCells(const uint8_t* text) {
  for (int n = 1; n <= 9; ++n) {
    const viewer::MeterCell want = viewer::MeterCellForLevel(viewer::ChannelRecord.levels[n - 1]);
    EXPECT_EQ(text[2 * n], want.character) << "channel " << n;
    EXPECT_EQ(text[2 * n + 1], want.attribute) << "channel " << n;
    EXPECT_EQ(text[2 * (79 - n)], want.character) << "channel " << n << " mirrored";
    EXPECT_EQ(text[2 * (79 - n) + 1], want.attribute) << "channel " << n << " mirrored";
  }
}

#ifdef VIEWER_HAVE_DATA
TEST_F(Meter, IdleRightAfterStartThenFollowsThePlayer) {
  uint8_t* text = pc::TextMemory();
  FillStatusRow(text);
  MusicStart(MusicModule);
  viewer::DrawLevelMeter();
  for (int n = 1; n <= 9; ++n) {
    // Level 255 is the idle value, which the band table maps to a blank 0x20 with attribute 0x1B.
    EXPECT_EQ(viewer::ChannelRecord.levels[n - 1], 255);
    EXPECT_EQ(text[2 * n], 0x20);
    EXPECT_EQ(text[2 * (79 - n) + 1], 0x1B);
  }
  ExpectOnlyMeterCellsChanged(text);

  bool lit = false;
  // Up to 40 passes of 55 ms give the music 2.2 seconds, and the loop ends at the first lit
  // channel. The cell checks run on each pass, so they also cover the levels met on the way.
  for (int i = 0; i < 40 && !lit; ++i) {
    pc::DelayMs(55);
    viewer::DrawLevelMeter();
    ExpectMirroredCells(text);
    ExpectOnlyMeterCellsChanged(text);
    // Only levels 0 to 15 count as lit, so the idle 255 cannot satisfy the test.
    for (uint8_t level : viewer::ChannelRecord.levels) lit |= level <= 15;
  }
  EXPECT_TRUE(lit) << "some channel had a level within two seconds of music";
  MusicStop();
}
#endif

}  // namespace
}  // namespace viewer_test
