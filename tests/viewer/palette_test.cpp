// Palette store and fades counted at the BIOS and the ports: steps, delays, the final state of
// WorkPalette and the DAC, the blue retint and the two halves of the direct DAC write.

#include "viewer/palette.h"

#include <algorithm>
#include <cstring>

#include "machine_fixture.h"
#include "pc/pc.h"
#include "viewer/display/display.h"

namespace viewer_test {
namespace {

class Palettes : public Machine {
 protected:
  // Puts `palette` on the DAC (through the BIOS, as a user's program would have) and captures it.
  void Capture(const viewer::Palette& palette) {
    uint8_t copy[viewer::PaletteBytes];
    std::memcpy(copy, palette.rgb, sizeof copy);
    pc::BiosWriteDacBlock(0, 256, copy);
    viewer::CapturePalette();
    // Dropping the records here makes DacWrites and the delay count start from zero, without the
    // BIOS write made just above.
    ClearRecords();
  }
  viewer::Palette Dac() {
    viewer::Palette p;
    pc::BiosReadDacBlock(0, 256, p.rgb);
    return p;
  }
  int DacWrites() const { return CountBios(DacBlockWriteService); }
};

// A palette whose largest component is `top`, with smaller values spread below it.
viewer::Palette Ramp(uint8_t top) {
  viewer::Palette p;
  // The values cycle from 0 to `top`: Ramp(5) gives 0, 1, 2, 3, 4, 5, 0 and so on. Ramp(0) is all
  // black.
  for (int i = 0; i < viewer::PaletteBytes; ++i) p.rgb[i] = static_cast<uint8_t>(i % (top + 1));
  return p;
}

// A black palette but for one component of `value`.
viewer::Palette Lone(uint8_t value) {
  // Relies on a new Palette starting out all zero. Component 500 is the blue of entry 166, since 3
  // * 166 + 2 = 500.
  viewer::Palette p;
  p.rgb[500] = value;
  return p;
}

bool IsBlack(const viewer::Palette& p) {
  return std::all_of(std::begin(p.rgb), std::end(p.rgb), [](uint8_t c) { return c == 0; });
}

TEST_F(Palettes, CaptureSumsTheSavedPalette) {
  viewer::Palette p;
  std::fill(std::begin(p.rgb), std::end(p.rgb), 63);
  Capture(p);
  // The sum is 48384, the largest that 768 six-bit components can reach, and more than a signed
  // 16-bit integer holds.
  EXPECT_EQ(viewer::SavedPaletteSum, 768 * 63);
  EXPECT_EQ(std::memcmp(viewer::WorkPalette.rgb, p.rgb, 768), 0);
  EXPECT_EQ(std::memcmp(viewer::SavedPalette.rgb, p.rgb, 768), 0);
}

// The expected count is the largest component, however few components have it, with a minimum of
// one: a black palette still gets one write and one delay. The delay service is called on each
// step even when the delay is 0.
TEST_F(Palettes, FadeOutTakesOneStepPerUnitOfTheLargestComponent) {
  struct Case {
    uint8_t top;
    bool lone;  // only one component is not black
    uint16_t delay;
    int writes;
  };
  for (const Case c :
       {Case{63, false, 10, 63}, Case{5, false, 40, 5}, Case{1, false, 20, 1}, Case{3, true, 10, 3},
        Case{63, true, 0, 63}, Case{0, false, 10, 1}, Case{0, false, 0, 1}}) {
    SCOPED_TRACE(testing::Message()
                 << "top " << int(c.top) << (c.lone ? " alone" : "") << " delay " << c.delay);
    Capture(c.lone ? Lone(c.top) : Ramp(c.top));
    const uint64_t before = pc::NowMicros();
    viewer::FadeOut(c.delay);
    const uint64_t elapsed = pc::NowMicros() - before;
    EXPECT_EQ(DacWrites(), c.writes);
    EXPECT_EQ(CountBios(DelayService), c.writes);
    EXPECT_GE(elapsed, 1000ull * c.delay * c.writes) << "one delay per step";
    // The upper bound leaves room for less than one extra delay, or 1 ms when the delay is 0. Top
    // 5 with delay 40 must take at least 200000 us and less than 240000 us.
    EXPECT_LT(elapsed, 1000ull * c.delay * c.writes + 1000ull * (c.delay ? c.delay : 1))
        << "no more than one delay per step";
    EXPECT_TRUE(IsBlack(viewer::WorkPalette));
    EXPECT_TRUE(IsBlack(Dac())) << "the last write is all black";
  }
}

TEST_F(Palettes, FadeInClimbsToTheSavedPaletteAndWritesItLast) {
  for (uint8_t top : {uint8_t{63}, uint8_t{7}, uint8_t{0}}) {
    SCOPED_TRACE(int(top));
    const viewer::Palette target = Ramp(top);
    Capture(target);
    // Fading out first brings WorkPalette to black, so the climb starts from zero. The records are
    // then cleared so that the fade-out's own writes and delays are not counted.
    viewer::FadeOut(0);
    ClearRecords();
    const uint64_t before = pc::NowMicros();
    viewer::FadeIn(20);
    const uint64_t elapsed = pc::NowMicros() - before;
    // Black still takes one step. For top 7 there are 7 steps, hence 8 writes, 7 delays and
    // between 140000 and 160000 us.
    const int steps = std::max<int>(top, 1);
    EXPECT_EQ(DacWrites(), steps + 1) << "one write per step and the final one";
    EXPECT_EQ(CountBios(DelayService), steps) << "no delay after the final write";
    EXPECT_GE(elapsed, 20000ull * steps);
    EXPECT_LT(elapsed, 20000ull * (steps + 1));
    EXPECT_EQ(std::memcmp(viewer::WorkPalette.rgb, target.rgb, 768), 0);
    EXPECT_EQ(std::memcmp(Dac().rgb, target.rgb, 768), 0);
  }
}

// After Capture, WorkPalette equals SavedPalette, so the two edits below are the only differences.
// The fade has to end although component 0 cannot climb to its target, and the comparison shows
// that it is brought down from 40 to 0 as well.
TEST_F(Palettes, FadeInEndsWhenAComponentStartsAboveItsTarget) {
  Capture(Ramp(10));
  viewer::WorkPalette.rgb[0] = 40;  // above its target of 0
  viewer::WorkPalette.rgb[2] = 0;   // below its target of 2
  viewer::FadeIn(0);
  EXPECT_EQ(std::memcmp(viewer::WorkPalette.rgb, viewer::SavedPalette.rgb, 768), 0);
}

TEST_F(Palettes, RetintBlueChangesOnlyEntryOneOnTheDac) {
  const viewer::Palette start = Ramp(63);
  Capture(start);
  viewer::RetintBlue();
  const viewer::Palette dac = Dac();
  EXPECT_EQ(dac.rgb[3], 8);
  EXPECT_EQ(dac.rgb[4], 4);
  EXPECT_EQ(dac.rgb[5], 15);
  for (int i = 0; i < viewer::PaletteBytes; ++i) {
    // Entry 1 is components 3 to 5, the ones for which i / 3 is 1. In Ramp(63) they start as 3, 4
    // and 5, so red goes to 8 and blue to 15.
    if (i / 3 != 1) {
      EXPECT_EQ(dac.rgb[i], start.rgb[i]) << "component " << i;
    }
  }
  EXPECT_EQ(std::memcmp(viewer::WorkPalette.rgb, start.rgb, 768), 0) << "WorkPalette is kept";
}

// Replays the recorded port accesses in order. The entry index is set to 0 once, ahead of the
// data, because the DAC moves on to the next entry by itself after three data bytes.
TEST_F(Palettes, DirectWriteBeginsEachHalfOnASetRetraceBit) {
  const viewer::Palette p = Ramp(50);
  RecordPorts(true);
  viewer::WriteDacDirect(p);
  RecordPorts(false);
  ASSERT_FALSE(ports_.empty());
  EXPECT_TRUE(ports_[0].is_out && ports_[0].port == viewer::DacWriteIndexPort &&
              ports_[0].value == 0);
  int written = 0;
  uint8_t last_status = 0;
  // Set by a status read and cleared by each data byte, so it tells whether any polling took place
  // between two bytes.
  bool status_since_last_write = false;
  for (const PortEvent& e : ports_) {
    if (!e.is_out && e.port == viewer::InputStatusPort) {
      last_status = e.value;
      status_since_last_write = true;
    }
    if (e.is_out && e.port == viewer::DacDataPort) {
      // Only the first byte of each half may follow a poll, and the latest status read before it
      // must have the retrace bit set. The other bytes must follow one another with no status read
      // between them.
      if (written == 0 || written == viewer::PaletteHalfBytes) {
        EXPECT_TRUE(status_since_last_write) << "a wait before byte " << written;
        EXPECT_NE(last_status & viewer::StatusRetrace, 0) << "retrace before byte " << written;
      } else {
        EXPECT_FALSE(status_since_last_write) << "no wait inside a half, byte " << written;
      }
      EXPECT_EQ(e.value, p.rgb[written]);
      status_since_last_write = false;
      ++written;
    }
  }
  EXPECT_EQ(written, viewer::PaletteBytes);

  viewer::Palette back;
  // Recording is already off, so this read adds nothing to ports_. The palette is read back both
  // through the ports and through the BIOS.
  viewer::ReadDacDirect(back);
  EXPECT_EQ(std::memcmp(back.rgb, p.rgb, 768), 0);
  EXPECT_EQ(std::memcmp(Dac().rgb, p.rgb, 768), 0) << "the BIOS sees the same DAC";
}

}  // namespace
}  // namespace viewer_test
