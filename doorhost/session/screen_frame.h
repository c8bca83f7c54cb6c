// The door's 80x25 screen inside a caller's terminal of any size. On a terminal taller than 25
// rows a scroll region keeps the door to rows 1-25, so that a wipe that scrolls clears what
// the door drew; on one wider than 80 columns that has left and right margins (DECLRMM), the
// margins and origin mode put the door's screen in the middle. Everything is undone at the end.
#pragma once

#include <cstddef>

namespace screen_frame {

constexpr int door_columns = 80, door_rows = 25;
constexpr size_t sequence_limit = 64;

void reset();

// Chooses the frame for a terminal of `columns` x `rows` (0: unknown, no frame); `margins`
// whether it has left and right margins.
void choose(int columns, int rows, bool margins);

bool tall();     // the scroll region keeps the door to rows 1-25
bool centred();  // the margins put the door's screen in the middle
int left();      // the terminal's column of the door's column 1

// The rows and columns the host's notices may use: the door's screen in a frame, else the
// terminal's (0: unknown).
int rows();
int columns();

// The bytes that set the frame up (none without a frame); they home the cursor, so they go
// before the door's first output.
size_t enter(char* out);

// After the terminal changed its size: the frame's scroll region set again (or set now, on a
// terminal that grew taller than the door's screen), with the cursor kept where it was. The
// margins stay as they were chosen. Gives the bytes to send.
size_t resize(int columns, int rows, char* out);

// The bytes that undo the frame, leaving the cursor in the top-left corner (none without a
// frame).
size_t leave(char* out);

}  // namespace screen_frame
