// The host's notices on the caller's last row (row 25, or the height the terminal announced),
// which the door never writes: the idle warning, the time-up and closing notices; and the end
// of a visit's screen. The door's output is followed for its colour attributes, so that after a
// notice is shown or taken away the cursor and the attributes are exactly as the door left them.
#pragma once

#include <cstddef>

namespace notice_row {

constexpr int default_rows = 25, default_columns = 80;
constexpr size_t text_limit = 79;  // never the last column: writing it could scroll the screen
constexpr size_t sequence_limit = 192;

void reset();

// The size of the screen the notices stand on (the terminal's as the caller announced it, or
// the door's frame in it); 0 (unknown) keeps 80x25. With `margins` in use the cursor is saved
// only with ESC 7, since CSI s would set the margins.
void set_size(int columns, int rows, bool margins = false);

// The row the notices stand on.
int row();

// Follows the door's output (code page 437 bytes, before any conversion).
void watch(const char* bytes, size_t length);

// The bytes that show `text` on the last row and put the cursor and attributes back; gives the
// length. The text is cut to the width of the terminal, less its last column.
size_t show(const char* text, char* out);

// The bytes that blank the last row again and put the cursor and attributes back.
size_t clear(char* out);

// The bytes that end a visit's screen: attributes reset, the cursor shown, and the cursor on a
// fresh line below everything the door drew (the last row, then CR LF), so that whatever comes
// next starts clean.
size_t leave_screen(char* out);

// The SGR sequence that restores the attributes the door set last.
size_t attributes(char* out);

}  // namespace notice_row
