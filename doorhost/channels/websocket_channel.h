// The channel of a browser caller: the telnet protocol over a WebSocket whose upgrade request
// the web listener read and handed over with the connection.
#pragma once

#include <cstddef>

namespace websocket_channel {

// Keeps the upgrade request for the next start (the node process inherits it from the server).
void hold_request(const char* request, size_t length);

// A caller for whom no node is free: the handshake, one line, and the end, in a process of its
// own. Gives that process's exit status.
int turn_away(int fd, const char* line);

}  // namespace websocket_channel
