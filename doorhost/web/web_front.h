// The web listener's own process beside the node server: it serves the pages and the wall, and
// hands each WebSocket caller for /node to the node server over a socket pair (the connection
// itself, the caller's address and the upgrade request), so that browser callers take nodes
// exactly as telnet callers do. It ends when the node server closes its end of the pair.
#pragma once

#include <cstddef>

#include "doorhost/web/web_server.h"

namespace web_front {

constexpr size_t request_limit = 16384;  // upgrade request bytes carried with a caller
constexpr int ready_timeout_ms = 10'000;

// What the node server receives for one caller.
struct Caller {
  int fd = -1;
  char address[web_server::address_limit] = {};
  char request[request_limit] = {};
  size_t request_length = 0;
};

// Starts the web process with `config` (its node starter is the hand-over). Gives the node
// server's end of the pair in `handoff_fd`; false with a message when the listener could not
// start.
bool start(const web_server::Config& config, int& handoff_fd, char* error, size_t error_size);

// A descriptor of the node server (a listener, its signal watch) that a web process started
// later must not hold: it is closed in the web process.
constexpr int kept_out_limit = 16;
void keep_out(int fd);

// Takes one handed-over caller from `handoff_fd`; false when nothing whole came (a failed or
// empty message), and `ended` is set once the web process is gone.
bool receive(int handoff_fd, Caller& caller, bool& ended);

}  // namespace web_front
