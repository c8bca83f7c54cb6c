// The viewer's start-up: the screen prepared behind a black palette, the status row in row 0, and
// the built-in document copied below it.
#pragma once

#include <cstdint>

namespace viewer {

extern int16_t LastRow;  // 0-based index of the last document row, set by CopyDocument

void StartViewer();
int16_t CopyDocument();  // the built-in Document into rows 1 on; gives LastRow

}  // namespace viewer
