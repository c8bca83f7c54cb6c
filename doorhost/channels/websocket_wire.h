// The WebSocket under a browser caller's node: the handshake answered from the upgrade request
// that the web listener read, then binary messages both ways through Boost.Beast, every wait
// bounded. It carries bytes only; the telnet protocol on top is the telnet stream's.
#pragma once

#include <cstddef>

namespace websocket_wire {

constexpr size_t request_limit = 16384;      // the upgrade request as the listener read it
constexpr size_t message_limit = 64 * 1024;  // largest message taken from the browser
constexpr int handshake_timeout_ms = 10'000;
constexpr int stall_limit_ms = 60'000;  // a write that makes no progress this long: gone
constexpr int close_timeout_ms = 2'000;
constexpr int ping_idle_s = 30;  // an idle line gets a ping, for proxies' sake

// Answers the upgrade `request` (the bytes the listener read) on the connected socket `fd`,
// which the wire takes over. False with a message when the handshake failed.
bool accept(int fd, const char* request, size_t length, char* error, size_t error_size);

// The caller's bytes, waiting at most `timeout_ms`; 0 for none yet, -1 once the line is gone.
int read(char* out, size_t size, int timeout_ms);

// Sends the bytes as one binary message; false once the line is gone or stalled.
bool write(const char* bytes, size_t length);

// Ends the line with a close handshake (bounded) and closes the socket.
void finish();

}  // namespace websocket_wire
