// The node server: listeners, each with the channel kind its callers are served on, and a table
// of nodes, one process per caller (node::serve in a fork). It turns away callers past the node
// limit with one line, writes one log line per connect and per disconnect on stderr, reaps every
// node, and on SIGTERM (or SIGINT, SIGHUP) stops listening, lets the callers online finish for
// up to shutdown_grace_s, then ends them.
#pragma once

#include <cstddef>

#include "doorhost/channels/channel.h"

namespace node_server {

constexpr int listener_limit = 4;
constexpr int node_limit = 1024;
constexpr int shutdown_grace_s = 10;
constexpr int kill_grace_s = 3;  // after the ending signal, before SIGKILL
constexpr size_t run_dir_limit = 4096;

struct Config {
  int nodes = 32;            // callers served at once
  const char* run_dir = "";  // where the nodes keep their status files
};

void reset();

// Opens a listener on ADDR:PORT whose callers are served over `kind`.
bool add_listener(const char* address, const channel::Kind* kind, char* error, size_t error_size);

// A listener whose callers the web process hands over on `handoff_fd` (see web_front.h), each
// served over `kind`; the server owns the descriptor from now on. False with a message when the
// table of listeners is full.
bool add_web_listener(int handoff_fd, const char* address, const channel::Kind* kind, char* error,
                      size_t error_size);

// Serves until an ending signal; gives the program's exit status.
int run(const Config& config);

}  // namespace node_server
