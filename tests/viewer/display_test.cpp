// The display operations against the emulated VGA: the split line's read-modify-write, the
// display start bytes, the three waits' return points and the cursor shape round trip.

#include "viewer/display/display.h"

#include <vector>

#include "machine_fixture.h"
#include "pc/pc.h"

namespace viewer_test {
namespace {

using DisplayOps = Machine;

TEST_F(DisplayOps, SplitLineKeepsTheOtherBitsOf07hAnd09h) {
  struct Case {
    uint16_t line;
    uint8_t overflow_before, max_scan_before;
  };
  const Case cases[] = {
      {0, 0xFF, 0xFF},   {255, 0x00, 0x00}, {256, 0xEF, 0xBF},  {383, 0x1F, 0x4F},
      {511, 0x00, 0xFF}, {512, 0xFF, 0x00}, {1023, 0x00, 0x00}, {400, 0x5A, 0xA5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteCrtc(viewer::CrtcOverflow, c.overflow_before);
    WriteCrtc(viewer::CrtcMaxScanLine, c.max_scan_before);
    viewer::SetSplitLine(c.line);
    EXPECT_EQ(ReadCrtc(viewer::CrtcLineCompare), c.line & 0xFF);
    const uint8_t overflow = ReadCrtc(viewer::CrtcOverflow);
    const uint8_t max_scan = ReadCrtc(viewer::CrtcMaxScanLine);
    EXPECT_EQ(overflow & 0x10, (c.line >> 4) & 0x10);
    EXPECT_EQ(max_scan & 0x40, (c.line >> 3) & 0x40);
    EXPECT_EQ(overflow & ~0x10, c.overflow_before & ~0x10);
    EXPECT_EQ(max_scan & ~0x40, c.max_scan_before & ~0x40);
  }
}

TEST_F(DisplayOps, SplitLineTouchesOnlyItsThreeRegisters) {
  RecordPorts(true);
  viewer::SetSplitLine(777);
  RecordPorts(false);
  std::vector<uint8_t> indices;
  for (const PortEvent& e : ports_) {
    if (e.is_out && e.port == viewer::CrtcIndexPort) indices.push_back(e.value);
  }
  EXPECT_EQ(indices, (std::vector<uint8_t>{0x18, 0x07, 0x09}));
}

TEST_F(DisplayOps, DisplayStartAndRowScanReachTheFrame) {
  viewer::SetDisplayStart(0x1234);
  viewer::SetPresetRowScan(12);
  EXPECT_EQ(ReadCrtc(viewer::CrtcStartLow), 0x34);
  EXPECT_EQ(ReadCrtc(viewer::CrtcStartHigh), 0x12);
  PassFrames(3);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().start, 0x1234);
  EXPECT_EQ(frames_.back().preset, 12);
}

// The status value as the last port read left it.
uint8_t LastStatus(const std::vector<PortEvent>& ports) {
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) {
    if (!it->is_out && it->port == viewer::InputStatusPort) return it->value;
  }
  return 0xEE;
}

TEST_F(DisplayOps, WaitsReturnAtTheirBoundaries) {
  RecordPorts(true);
  viewer::WaitRetraceStart();
  EXPECT_NE(LastStatus(ports_) & viewer::StatusRetrace, 0) << "retrace under way";
  const uint64_t first = pc::NowMicros();
  viewer::WaitRetraceStart();  // called during a retrace: waits for the next one
  const uint64_t frame = pc::NowMicros() - first;
  EXPECT_NEAR(static_cast<double>(frame), 14268.0, 200.0);

  viewer::WaitBlank();  // during a retrace: returns when it ends, in the blanking after it
  uint8_t s = LastStatus(ports_);
  EXPECT_EQ(s & viewer::StatusRetrace, 0);

  viewer::WaitDisplayResume();  // in the blanking after a retrace: the frame after the next
  s = LastStatus(ports_);
  EXPECT_EQ(s & (viewer::StatusRetrace | viewer::StatusBlanked), 0);
  const uint64_t resumed = pc::NowMicros() - first;
  // From the retrace start at line 412: the next retrace begins one frame later, and its
  // visible lines 449 - 412 = 37 lines after that.
  EXPECT_NEAR(static_cast<double>(resumed), 2 * 14268.0 + 37 * 31.78, 200.0);
  RecordPorts(false);
}

TEST_F(DisplayOps, SplitLineSyncedChangesTheNextFrame) {
  viewer::SetSplitLineSynced(200);
  const size_t written_at = frames_.size();
  PassFrames(2);
  ASSERT_GT(frames_.size(), written_at);
  EXPECT_EQ(frames_[written_at].split, 200) << "the frame after the retrace carries the split";
}

TEST_F(DisplayOps, CursorShapeRoundTrip) {
  const uint16_t shape = pc::BiosGetCursorShape(0);
  EXPECT_NE(shape, viewer::HiddenCursorShape);
  viewer::HideCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(0), viewer::HiddenCursorShape);
  viewer::RestoreCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(0), shape);

  viewer::HideCursor();
  viewer::HideCursor();  // saves the hidden shape over the real one
  viewer::RestoreCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(0), viewer::HiddenCursorShape);
}

TEST_F(DisplayOps, ResetDisplayLeavesStartZeroAndNoSplit) {
  viewer::SetDisplayStart(4096);
  viewer::SetSplitLine(100);
  viewer::ResetDisplay();
  PassFrames(2);
  ASSERT_FALSE(frames_.empty());
  EXPECT_EQ(frames_.back().start, 0);
  EXPECT_EQ(frames_.back().split, viewer::NoSplitLine);
}

}  // namespace
}  // namespace viewer_test
