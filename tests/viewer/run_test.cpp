// Whole headless runs of the viewer program: the start-up leaves the screen black, the status
// bar slides in and out one scan line per 50 ms, the closing screen bounces through its 95
// split lines, and the program leaves the closing screen on a standard page.

#include <cstring>
#include <vector>

#include "machine_fixture.h"
#include "pc/pc.h"
#include "viewer/data/blocks.h"
#include "viewer/display/display.h"
#include "viewer/entry.h"
#include "viewer/meter.h"
#include "viewer/music_player.h"
#include "viewer/palette.h"
#include "viewer/viewer_main.h"

namespace viewer_test {
namespace {

using StartUp = Machine;

TEST_F(StartUp, LeavesTheScreenBlackWithEverythingInPlace) {
  uint8_t before[768];
  pc::BiosReadDacBlock(0, 256, before);
  viewer::StartViewer();
  const size_t started = frames_.size();
  viewer::CopyDocument();
  PassFrames(3);
  ASSERT_GT(frames_.size(), started + 2);
  const uint32_t black = frames_.back().crc;
  for (size_t i = started; i < frames_.size(); ++i) EXPECT_EQ(frames_[i].crc, black) << i;

  // The picture does not depend on the text: wiping the buffer changes nothing on the screen.
  std::vector<uint8_t> text(pc::TextMemory(), pc::TextMemory() + 2 * pc::TextCells);
  std::memset(pc::TextMemory(), 0x41, 2 * pc::TextCells);
  PassFrames(2);
  EXPECT_EQ(frames_.back().crc, black);
  std::memcpy(pc::TextMemory(), text.data(), text.size());

  uint8_t dac[768];
  pc::BiosReadDacBlock(0, 256, dac);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(dac[i], 0) << "DAC byte " << i;
  EXPECT_EQ(std::memcmp(viewer::SavedPalette.rgb, before, 768), 0);
  EXPECT_EQ(pc::BiosGetCursorShape(0), viewer::HiddenCursorShape);
  EXPECT_EQ(std::memcmp(pc::TextMemory(), StatusRow, StatusRowSize), 0);
  EXPECT_EQ(frames_.back().start, 0);

  uint8_t record[ChannelRecordSize];
  MusicReadChannels(record);
  EXPECT_EQ(record[39], 255) << "the music plays";
  MusicStop();
}

TEST_F(StartUp, InstallsTheViewerFont) {
  viewer::StartViewer();
  MusicStop();
  const uint8_t* plane = pc::FontPlaneView();
  const uint8_t a[16] = {0x00, 0x00, 0x7F, 0x0F, 0x1B, 0x33, 0x63, 0xFF,
                         0xC3, 0xC3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(plane + 32 * 0x41, a, 16), 0);
  for (int glyph : {0x00, 0x20, 0xFF}) {
    for (int line = 0; line < 16; ++line) EXPECT_EQ(plane[32 * glyph + line], 0) << glyph;
  }
  for (int glyph = 0; glyph < 256; ++glyph) {
    EXPECT_EQ(std::memcmp(plane + 32 * glyph, ViewerFont + 16 * glyph, 16), 0) << glyph;
  }
}

// A run of the program with a key script, its frames recorded.
class ViewerRun : public Machine {
 protected:
  void SetUp() override {
    config_.key_script = script_;
    Machine::SetUp();
  }
  // Split lines with runs of equal values collapsed, each with the time of its first frame.
  struct SplitChange {
    uint16_t split;
    uint64_t t_us;
  };
  std::vector<SplitChange> SplitChanges() const {
    std::vector<SplitChange> out;
    for (const pc::FrameInfo& f : frames_) {
      if (out.empty() || out.back().split != f.split) out.push_back({f.split, f.t_us});
    }
    return out;
  }
  // Index in `changes` where the run `first`, `first` + direction, ..., `last` begins, or -1.
  static int FindSlide(const std::vector<SplitChange>& changes, int first, int last) {
    const int direction = last > first ? 1 : -1;
    const int count = (last - first) * direction + 1;
    for (size_t i = 0; i + count <= changes.size(); ++i) {
      bool match = true;
      for (int k = 0; k < count && match; ++k)
        match = changes[i + k].split == first + direction * k;
      if (match) return static_cast<int>(i);
    }
    return -1;
  }
  const char* script_ = "4000ms A B PgDn 1000ms Esc";
  uint16_t standard_shape_ = 0;
};

TEST_F(ViewerRun, OpensSlidesAndClosesWithTheBounce) {
  pc::SetTextMode(3);
  standard_shape_ = pc::BiosGetCursorShape(0);
  EXPECT_EQ(pc::RunProgram(ViewerMain), 0);
  const std::vector<SplitChange> changes = SplitChanges();

  // The status bar rises 399..383 and sinks 384..400, one scan line per 50 ms.
  for (const auto& [first, last] : {std::pair{399, 383}, std::pair{384, 400}}) {
    SCOPED_TRACE(testing::Message() << "slide from " << first);
    const int at = FindSlide(changes, first, last);
    ASSERT_GE(at, 0);
    for (int k = 1; k <= std::abs(last - first); ++k) {
      const double gap = static_cast<double>(changes[at + k].t_us - changes[at + k - 1].t_us);
      EXPECT_NEAR(gap, 50000.0, 14300.0) << "step " << k;
    }
  }

  // Browsing: PgDn took the view 24 rows down, with the status bar under the split and DownMark
  // lit while it moved (the pass after the last row unlights it before that frame is shown).
  ASSERT_EQ(marks_.size(), frames_.size());
  bool paged = false, down_lit_while_moving = false;
  size_t exit_lit = frames_.size(), closing_slide_end = 0;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const pc::FrameInfo& f = frames_[i];
    paged |= f.start == 80 * 25 && f.split == 383;
    if (f.start > 80 && f.start < 80 * 24 && f.split == 383) {
      down_lit_while_moving = true;
      EXPECT_EQ(marks_[i][1], 27) << "DownMark in frame " << f.number;
      EXPECT_EQ(marks_[i][0], 19) << "UpMark in frame " << f.number;
    }
    if (exit_lit == frames_.size() && marks_[i][2] == 27) exit_lit = i;
    if (f.start == 80 * 25 && f.split > 383 && f.split < 400) closing_slide_end = i;
  }
  EXPECT_TRUE(paged);
  EXPECT_TRUE(down_lit_while_moving);
  // ExitLabel: unlit while browsing, lit from the closing on, through the whole slide out.
  ASSERT_LT(exit_lit, closing_slide_end);
  for (size_t i = 0; i <= closing_slide_end; ++i) {
    for (int cell = 2; cell < 5; ++cell) {
      EXPECT_EQ(marks_[i][cell] == 27, i >= exit_lit) << "ExitLabel in frame " << frames_[i].number;
    }
  }
  EXPECT_EQ(frames_[exit_lit].split, 383) << "lit before the status bar sinks";

  // The bounce: frames at display start 4096, after the one that shows the first split of 400.
  std::vector<uint16_t> bounce;
  for (const pc::FrameInfo& f : frames_) {
    if (f.start == 4096) bounce.push_back(f.split);
  }
  ASSERT_FALSE(bounce.empty());
  bounce.erase(bounce.begin());
  ASSERT_EQ(bounce.size(), 95u);
  const std::vector<uint16_t> opening = {400, 399, 397, 394, 390, 385};
  EXPECT_EQ(std::vector<uint16_t>(bounce.begin(), bounce.begin() + 6), opening);
  struct Anchor {
    int frame;
    uint16_t split;
  };
  for (const Anchor a : {Anchor{29, 0}, Anchor{48, 190}, Anchor{49, 190}, Anchor{68, 0},
                         Anchor{69, 0}, Anchor{80, 66}, Anchor{81, 66}, Anchor{92, 0},
                         Anchor{93, 0}, Anchor{94, 3}, Anchor{95, 5}}) {
    EXPECT_EQ(bounce[a.frame - 1], a.split) << "frame " << a.frame;
  }
  // Between the turning points the screen moves one way only.
  const int turns[] = {1, 29, 48, 68, 80, 92, 94};
  for (int t = 0; t + 1 < 7; ++t) {
    for (int f = turns[t]; f + 1 < turns[t + 1]; ++f) {
      if (t % 2 == 0) {
        EXPECT_GE(bounce[f - 1], bounce[f]) << "rising, frame " << f;
      } else {
        EXPECT_LE(bounce[f - 1], bounce[f]) << "falling, frame " << f;
      }
    }
  }

  // The page left behind: the closing screen at the top, no split, the cursor back.
  pc::AdvanceMicros(50000);
  EXPECT_EQ(frames_.back().start, 0);
  EXPECT_EQ(frames_.back().split, viewer::NoSplitLine);
  EXPECT_EQ(std::memcmp(pc::TextMemory(), ClosingScreen, ClosingScreenSize), 0);
  const pc::CursorView cursor = pc::Cursor();
  EXPECT_EQ(cursor.row, 8);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.shape, standard_shape_) << "the shape the mode set gave it";
  EXPECT_EQ(pc::ConsoleColour() & 0x0F, 7);
  EXPECT_EQ(pc::TypeAheadCount(), 0);
  uint8_t record[ChannelRecordSize];
  MusicReadChannels(record);
  EXPECT_EQ(record[39], 0) << "the music has stopped";
}

}  // namespace
}  // namespace viewer_test
