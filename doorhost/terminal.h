// The local terminal as the session uses it: raw mode for the visit, restored on every way out
// (normal end, early end, SIGINT/SIGTERM/SIGHUP/SIGQUIT, and a crash of the door), whole writes,
// reads that wait at most a given time, and the monotonic clock in milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace terminal {

// Puts the terminal on `in_fd` into raw mode and installs the handlers that restore it.
bool start(int in_fd, int out_fd, char* error, size_t error_size);

// Puts the terminal back as it was; safe to call more than once.
void restore();

// Writes every byte, through interrupted and partial writes. False when the terminal is gone.
bool write_all(const char* bytes, size_t length);

// What is waiting on the terminal, waiting at most `timeout_ms` (0: never waits). Gives the
// number of bytes read, 0 for none, -1 when the terminal is gone.
int read_bytes(char* out, size_t size, int timeout_ms);

int64_t now_ms();

// Sleeps, through interrupted sleeps.
void sleep_ms(double milliseconds);

}  // namespace terminal
