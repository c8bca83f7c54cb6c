// Smooth scrolling checked frame by frame on the emulated display: each call moves the view by
// exactly one row, one step per frame, ending with preset row scan 0 and the new start.

#include "viewer/display/scroll.h"

#include <utility>
#include <vector>

#include "machine_fixture.h"
#include "viewer/display/display.h"

namespace viewer_test {
namespace {

using Scrolling = Machine;
using StartScan = std::pair<uint16_t, uint8_t>;

// Shows `start` and lets it settle, then runs `call` and returns the frames from the first one
// that differs from the settled picture, a few frames past the call's return included.
std::vector<StartScan> FramesOfCall(std::vector<pc::FrameInfo>& frames, uint16_t start,
                                    void (*call)()) {
  viewer::ScrollState.Start = start;
  viewer::ApplyStart();
  viewer::SetPresetRowScan(0);
  viewer::WaitRetraceStart();
  viewer::WaitRetraceStart();
  frames.clear();
  call();
  viewer::WaitRetraceStart();
  viewer::WaitRetraceStart();
  viewer::WaitRetraceStart();
  std::vector<StartScan> seen;
  bool moved = false;
  uint64_t last_number = 0;
  for (const pc::FrameInfo& f : frames) {
    if (!moved && f.start == start && f.preset == 0) continue;
    if (moved) {
      EXPECT_EQ(f.number, last_number + 1) << "frames are consecutive";
    }
    moved = true;
    last_number = f.number;
    seen.push_back({f.start, f.preset});
  }
  return seen;
}

struct RowCase {
  const char* name;
  bool down;
  uint8_t step;
  uint16_t steps;
  uint16_t start;
  std::vector<StartScan> expected;  // from the first changed frame on
};

TEST_F(Scrolling, OneRowFollowsTheFrameTable) {
  const RowCase cases[] = {
      {"down slow", true, 4, 3, 800, {{800, 4}, {800, 8}, {800, 12}, {880, 0}}},
      {"up slow", false, 4, 3, 800, {{720, 12}, {720, 8}, {720, 4}, {720, 0}}},
      {"down fast", true, 8, 1, 800, {{800, 8}, {880, 0}}},
      {"up fast", false, 8, 1, 160, {{80, 8}, {80, 0}}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    viewer::ScrollState.Step = c.step;
    viewer::ScrollState.Steps = c.steps;
    std::vector<StartScan> seen =
        FramesOfCall(frames_, c.start, c.down ? viewer::ScrollRowDown : viewer::ScrollRowUp);
    ASSERT_GE(seen.size(), c.expected.size());
    seen.resize(c.expected.size() + 1);
    EXPECT_EQ(std::vector<StartScan>(seen.begin(), seen.begin() + c.expected.size()), c.expected);
    EXPECT_EQ(seen.back(), c.expected.back()) << "the view stays put after the row";
    EXPECT_EQ(viewer::ScrollState.Start, c.expected.back().first);
  }
}

TEST_F(Scrolling, TwoRowsDownRunOnWithoutPause) {
  viewer::ScrollState.Step = 4;
  viewer::ScrollState.Steps = 3;
  std::vector<StartScan> seen = FramesOfCall(frames_, 80, [] {
    viewer::ScrollRowDown();
    viewer::ScrollRowDown();
  });
  const std::vector<StartScan> expected = {{80, 4},  {80, 8},  {80, 12},  {160, 0},
                                           {160, 4}, {160, 8}, {160, 12}, {240, 0}};
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(std::vector<StartScan>(seen.begin(), seen.begin() + expected.size()), expected);
}

TEST_F(Scrolling, RowsInARowMoveOneStepPerFrame) {
  struct Case {
    bool down;
    uint8_t step;
    uint16_t steps;
  };
  for (const Case c : {Case{true, 4, 3}, Case{false, 4, 3}, Case{true, 8, 1}, Case{false, 8, 1}}) {
    SCOPED_TRACE(testing::Message() << (c.down ? "down " : "up ") << int(c.step));
    viewer::ScrollState.Step = c.step;
    viewer::ScrollState.Steps = c.steps;
    viewer::ScrollState.Start = 800;
    viewer::ApplyStart();
    viewer::WaitRetraceStart();
    viewer::WaitRetraceStart();
    frames_.clear();
    for (int i = 0; i < 5; ++i) c.down ? viewer::ScrollRowDown() : viewer::ScrollRowUp();
    viewer::WaitRetraceStart();
    viewer::WaitRetraceStart();
    const int target = (800 / 80 + (c.down ? 5 : -5)) * 16;
    std::vector<int> lines;
    for (const pc::FrameInfo& f : frames_) {
      if (lines.empty() && ViewLine(f) == 160) continue;
      lines.push_back(ViewLine(f));
      if (ViewLine(f) == target) break;
    }
    ASSERT_EQ(lines.size(), 5u * 16 / c.step);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], 160 + (c.down ? 1 : -1) * static_cast<int>((i + 1) * c.step)) << i;
    }
  }
}

TEST_F(Scrolling, DefaultsWriteNothingToTheDisplay) {
  RecordPorts(true);
  viewer::InitScrollState();
  RecordPorts(false);
  EXPECT_TRUE(ports_.empty());
  const viewer::ScrollSettings& s = viewer::ScrollState;
  EXPECT_EQ(s.Start, 0);
  EXPECT_EQ(s.Split, 400);
  EXPECT_EQ(s.Step, 4);
  EXPECT_EQ(s.Steps, 3);
  EXPECT_EQ(s.RowHeight, 16);
  EXPECT_EQ(s.RowWords, 80);
}

TEST_F(Scrolling, ApplySplitShowsTheSplitField) {
  viewer::ScrollState.Split = 383;
  viewer::ApplySplit();
  viewer::WaitRetraceStart();
  viewer::WaitRetraceStart();
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().split, 383);
}

}  // namespace
}  // namespace viewer_test
