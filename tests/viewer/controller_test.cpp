// The key loop, one pass at a time on the emulated PC: how far each key moves the view, at which
// pace, and which marks it lights; plus Esc and held keys.

#include "viewer/controller.h"

#include <cstdlib>
#include <vector>

#include "machine_fixture.h"
#include "pc/pc.h"
#include "viewer/display/display.h"
#include "viewer/display/scroll.h"
#include "viewer/keyboard.h"
#include "viewer/music_player.h"

#ifdef VIEWER_HAVE_DATA
#include "viewer/data/blocks.h"
#endif

namespace viewer_test {
namespace {

constexpr uint8_t Release = 0x80;

class KeyLoop : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    pc::SetTextMode(3);
  }
  // The view at `position` of a document whose Limit is `limit`, status row under the split.
  void Browse(int16_t limit, int16_t position) {
    viewer::Controller.Limit = limit;
    viewer::Controller.Position = position;
    viewer::ScrollState.Start = static_cast<uint16_t>(80 * (position + 1));
    viewer::ApplyStart();
    viewer::SetSplitLine(viewer::BrowseSplitLine);
    Mark(viewer::UpMarkCell) = 0x55;
    Mark(viewer::DownMarkCell) = 0x55;
    PassFrames(2);
    frames_.clear();
  }
  // Presses (and for a release code also releases) a key and lets the keyboard's bytes reach
  // the controller's latch, one millisecond per byte.
  void Press(uint8_t code) {
    pc::KeyDown(code & 0x7F, false);
    if (code & Release) pc::KeyUp(code & 0x7F, false);
    pc::AdvanceMicros(5000);
  }
  uint8_t& Mark(int cell) { return pc::TextMemory()[2 * cell + 1]; }
};

struct KeyCase {
  const char* name;
  uint8_t code;  // 0: no key since a keyboard reset
  int16_t limit, from, to;
  uint8_t up_mark, down_mark;
};

TEST_F(KeyLoop, EachKeyMovesWithinTheLimitsAtItsPace) {
  const KeyCase cases[] = {
      {"Down at 100", 80, 101, 100, 101, 19, 27},
      {"Down at the limit", 80, 101, 101, 101, 19, 19},
      {"Up at 0", 72, 101, 0, 0, 19, 19},
      {"Up at 5", 72, 101, 5, 4, 27, 19},
      {"PgDn at 0", 81, 101, 0, 24, 19, 27},
      {"PgDn at 90", 81, 101, 90, 101, 19, 27},
      {"PgUp at 5", 73, 101, 5, 0, 27, 19},
      {"PgUp at 50", 73, 101, 50, 26, 27, 19},
      {"Home at 101", 71, 101, 101, 0, 27, 19},
      {"End at 0", 79, 101, 0, 101, 19, 27},
      {"End at the limit", 79, 101, 101, 101, 19, 19},
      {"release of Down", Release | 80, 101, 50, 50, 19, 19},
      {"release of Up", Release | 72, 101, 50, 50, 19, 19},
      {"unlisted key", 30, 101, 50, 50, 19, 19},
      {"no key", 0, 101, 50, 50, 19, 19},
      {"short document, End", 79, 0, 0, 0, 19, 19},
      {"short document, PgDn", 81, -5, 0, 0, 19, 19},
      {"short document, Down", 80, -5, 0, 0, 19, 19},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Browse(c.limit, c.from);
    if (c.code == 0) {
      viewer::ResetKeyboard();
    } else {
      Press(c.code);
    }
    EXPECT_TRUE(viewer::KeyPass());
    EXPECT_EQ(pc::TypeAheadCount(), 0) << "each pass empties the type-ahead buffer";
    PassFrames(3);
    EXPECT_EQ(viewer::Controller.Position, c.to);
    EXPECT_EQ(viewer::ScrollState.Start, 80 * (c.to + 1));
    EXPECT_EQ(Mark(viewer::UpMarkCell), c.up_mark);
    EXPECT_EQ(Mark(viewer::DownMarkCell), c.down_mark);

    // The picture moves by one step per frame: 4 scan lines for the arrows, 8 for the rest.
    const int step = (c.code == 72 || c.code == 80) ? 4 : 8;
    const int from_line = (c.from + 1) * 16, to_line = (c.to + 1) * 16;
    std::vector<int> lines;
    for (const pc::FrameInfo& f : frames_) {
      if (lines.empty() && ViewLine(f) == from_line) continue;
      lines.push_back(ViewLine(f));
      if (ViewLine(f) == to_line) break;
    }
    const size_t frames = static_cast<size_t>(std::abs(to_line - from_line) / step);
    ASSERT_EQ(lines.size(), frames);
    const int direction = c.to > c.from ? 1 : -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i], from_line + direction * step * static_cast<int>(i + 1)) << "frame " << i;
    }
    for (const pc::FrameInfo& f : frames_) EXPECT_EQ(f.split, viewer::BrowseSplitLine);
    if (c.code != 0) pc::KeyUp(c.code & 0x7F, false);
  }
}

TEST_F(KeyLoop, EnhancedKeysActLikeTheKeypadOnes) {
  Browse(101, 10);
  pc::KeyDown(81, true);  // the separate PgDn key: E0h, then 51h
  pc::AdvanceMicros(5000);
  viewer::KeyPass();
  EXPECT_EQ(viewer::Controller.Position, 34);
  pc::KeyUp(81, true);
  pc::KeyDown(72, true);  // the separate Up key
  pc::AdvanceMicros(5000);
  viewer::KeyPass();
  EXPECT_EQ(viewer::Controller.Position, 33);
}

#ifdef VIEWER_HAVE_DATA
TEST_F(KeyLoop, LongMovesKeepTheMeterRunning) {
  MusicStart(MusicModule);
  pc::AdvanceMicros(3000000);                             // let the music get going
  for (const uint8_t key : {uint8_t{79}, uint8_t{71}}) {  // End from the top, then Home
    SCOPED_TRACE(int(key));
    Browse(101, key == 79 ? 0 : 101);
    meter_.clear();
    Press(key);
    viewer::KeyPass();
    pc::KeyUp(key, false);
    // 101 rows take 202 frames, about 2.9 s; the levels change on every tick of about 55 ms.
    int changes = 0;
    for (size_t i = 1; i < meter_.size(); ++i) changes += meter_[i] != meter_[i - 1];
    EXPECT_GT(changes, 20) << "the meter is redrawn during the move, not only before it";
  }
  MusicStop();
}
#endif

TEST_F(KeyLoop, EscLeavesTheLoopAndKeepsTheMarks) {
  Browse(101, 10);
  Mark(viewer::UpMarkCell) = 27;
  Mark(viewer::DownMarkCell) = 19;
  Press(1);
  EXPECT_FALSE(viewer::KeyPass());
  EXPECT_EQ(viewer::Controller.Position, 10);
  EXPECT_EQ(Mark(viewer::UpMarkCell), 27);
  EXPECT_EQ(Mark(viewer::DownMarkCell), 19);
}

TEST_F(KeyLoop, AHeldKeyActsOnEveryPassUntilAnotherKeyReplacesIt) {
  Browse(101, 0);
  Press(80);
  for (int pass = 0; pass < 3; ++pass) viewer::KeyPass();
  EXPECT_EQ(viewer::Controller.Position, 3);
  Press(42);  // left shift pressed while Down is still held
  for (int pass = 0; pass < 3; ++pass) viewer::KeyPass();
  EXPECT_EQ(viewer::Controller.Position, 3);
  EXPECT_EQ(Mark(viewer::DownMarkCell), 19);
}

}  // namespace
}  // namespace viewer_test
