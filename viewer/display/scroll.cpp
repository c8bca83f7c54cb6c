// Smooth scrolling of one text row per call. Going up, the new start is written first and the
// preset row scan climbs down from a row height; going down, the row scan climbs first and the
// new start is written last, together with the return to 0. Each step is tied to one frame.

#include "viewer/display/scroll.h"

#include "viewer/display/display.h"

namespace viewer {

ScrollSettings ScrollState;

void InitScrollState() {
  ScrollState = ScrollSettings{};
}

void ApplyStart() {
  SetDisplayStart(ScrollState.Start);
}

void ApplySplit() {
  SetSplitLine(ScrollState.Split);
}

void ScrollRowUp() {
  ScrollSettings& s = ScrollState;
  s.Start = static_cast<uint16_t>(s.Start - s.RowWords);
  WaitRetraceStart();
  SetDisplayStart(s.Start);
  uint8_t p = s.RowHeight;
  for (uint16_t i = 0; i < s.Steps; ++i) {
    WaitDisplayResume();
    p = static_cast<uint8_t>(p - s.Step);
    SetPresetRowScan(p);
  }
  WaitDisplayResume();
  SetPresetRowScan(0);
}

void ScrollRowDown() {
  ScrollSettings& s = ScrollState;
  s.Start = static_cast<uint16_t>(s.Start + s.RowWords);
  uint8_t p = 0;
  for (uint16_t i = 0; i < s.Steps; ++i) {
    WaitDisplayResume();
    p = static_cast<uint8_t>(p + s.Step);
    SetPresetRowScan(p);
  }
  WaitRetraceStart();
  SetDisplayStart(s.Start);
  WaitDisplayResume();
  SetPresetRowScan(0);
}

}  // namespace viewer
