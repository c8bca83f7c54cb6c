// Prints the rows of the emulated text page above the cursor to a terminal, as the DOS screen
// stood when the program ended: code page 437 in the terminal's character set, colours as SGR.
#pragma once

#include <cstdint>
#include <cstdio>

namespace relinfo {

// Writes rows 0 to `rows` - 1 of the 80-column page in `text`; `charset` is the terminal's
// (for instance "UTF-8"). Ends with the colours reset and the cursor at the start of the line
// below the last row. Returns false when the output failed.
bool PrintTextPage(FILE* out, const uint8_t* text, int rows, const char* charset);

}  // namespace relinfo
