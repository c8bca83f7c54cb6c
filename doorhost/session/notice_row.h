// The host's notices on row 25, which the door never writes: the idle warning, the time-up and
// closing notices. The door's output is followed for its colour attributes, so that after a
// notice is shown or taken away the cursor and the attributes are exactly as the door left them.
#pragma once

#include <cstddef>

namespace notice_row {

constexpr int row = 25;
constexpr size_t text_limit = 79;  // never the last column: writing it could scroll the screen
constexpr size_t sequence_limit = 192;

void reset();

// Follows the door's output (code page 437 bytes, before any conversion).
void watch(const char* bytes, size_t length);

// The bytes that show `text` on row 25 and put the cursor and attributes back; gives the length.
size_t show(const char* text, char* out);

// The bytes that blank row 25 again and put the cursor and attributes back.
size_t clear(char* out);

// The SGR sequence that restores the attributes the door set last.
size_t attributes(char* out);

}  // namespace notice_row
