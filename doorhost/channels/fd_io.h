// Reads and writes on descriptors for every channel: reads that wait at most a given time,
// writes that go out whole, and sockets that never block the node on a caller who stopped
// reading (a write that makes no progress for stall_limit_ms counts as a hang-up).
#pragma once

#include <cstddef>

namespace fd_io {

constexpr int stall_limit_ms = 60'000;

// What is waiting on `fd`, waiting at most `timeout_ms` (-1: until a byte or a signal). Gives
// the number of bytes read, 0 for none (also when an ending signal came), -1 at the end of the
// stream or on an error.
int read_some(int fd, char* out, size_t size, int timeout_ms);

// Writes every byte to a pipe, a file or a terminal. False when the reader is gone.
bool write_all(int fd, const char* bytes, size_t length);

// Writes every byte to a socket without blocking in one call (the descriptor's own flags are
// left alone, since a BBS may share it). False when the peer is gone or stalled.
bool send_all(int fd, const char* bytes, size_t length);

bool is_socket(int fd);

// Whether `fd` could carry a caller's bytes: open, and not /dev/null.
bool carries_bytes(int fd);

}  // namespace fd_io
