// Smooth scrolling: moves the view over the text buffer one text row per call, a few scan lines
// per frame, by pairing the display start (whole rows) with the preset row scan. Also holds the
// split line that the controller animates.
#pragma once

#include <cstdint>

namespace viewer {

// The scroll settings; the caller sets the fields, then calls an operation without arguments.
struct ScrollSettings {
  uint16_t Start = 0;      // display start in cells, shown or about to be shown
  uint16_t Split = 400;    // split line in scan lines, written by ApplySplit
  uint8_t Step = 4;        // scan lines per frame
  uint16_t Steps = 3;      // intermediate steps per row, at least 1; Step x Steps < RowHeight
  uint8_t RowHeight = 16;  // scan lines per text row
  uint16_t RowWords = 80;  // cells per text row
};
extern ScrollSettings ScrollState;

void InitScrollState();  // the defaults above
void ApplyStart();       // SetDisplayStart with Start, at once
void ApplySplit();       // SetSplitLine with Split, at once
void ScrollRowUp();      // one row towards the buffer start; Start must be at least RowWords
void ScrollRowDown();    // one row towards the buffer end

}  // namespace viewer
