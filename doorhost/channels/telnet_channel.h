// The telnet protocol over a wire other than a plain socket: a caller who reached us through a
// WebSocket gets the same negotiation and the same stream as one who connected by telnet.
#pragma once

#include <cstddef>

#include "doorhost/channels/channel.h"

namespace telnet_channel {

// A wire: reads wait at most `timeout_ms` (0: none, -1: gone), writes go out whole.
struct Wire {
  int (*read)(char* out, size_t size, int timeout_ms) = nullptr;
  bool (*write)(const char* bytes, size_t length) = nullptr;
};

// Starts the telnet channel over `wire`, negotiating as for a caller who connected to us; the
// wire is its owner's to end after finish().
channel::Started start_over(const Wire& wire, const channel::Start& start, char* error,
                            size_t error_size);

// The telnet channel's routines, whatever its wire.
int read(char* out, size_t size, int timeout_ms);
bool write(const char* bytes, size_t length);
void finish();

}  // namespace telnet_channel
