// A local terminal for the length of a visit: raw mode, and the mode put back on every way out
// (the normal end, an ending signal, and a crash of the door, through ending::on_crash).
#pragma once

#include <cstddef>

namespace local_terminal {

// Puts the terminal on `in_fd` into raw mode; `out_fd` gets the closing line end.
bool start(int in_fd, int out_fd, char* error, size_t error_size);

// Puts the terminal back as it was; safe to call more than once.
void restore();

// Notes what the visit showed last: the closing line end only follows a visible visit that did
// not end on a fresh line (CR LF) of its own.
void wrote(const char* bytes, size_t length);

}  // namespace local_terminal
