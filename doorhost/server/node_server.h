// The node server: listeners, each with the channel kind its callers are served on, and a table
// of nodes, one process per caller (node::serve in a fork). It turns away callers past the node
// limit with one line, writes one log line per connect and per disconnect on stderr, reaps every
// node, and on SIGTERM (or SIGINT, or SIGHUP in a terminal) tells the callers online at once, turns
// new ones away with the reason, lets those online finish for up to shutdown_grace_s, then ends
// them. No address (an IPv6 caller's whole /64) holds more than its share of nodes, nor an IPv4
// /24 more than its own where one is set, and an address that reconnects without pause is turned
// away at the listener with one log line a minute. SSH callers log in (the key exchange, the
// login, the shell) in a process of their own before they get a node, within a deadline and no
// more of them at once than there are nodes, so that logins never hold the board.
#pragma once

#include <cstddef>

#include "doorhost/channels/channel.h"

namespace node_server {

constexpr int listener_limit = 4;
constexpr int node_limit = 1024;
constexpr int shutdown_grace_s = 10;  // nodes are told so at once (ending::going_down_grace_s)
constexpr int storm_connects_per_minute = 30;  // from one address, before it is turned away
constexpr int sweep_interval_s = 60;           // how often the sweep runs
constexpr int kill_grace_s = 3;                // after the ending signal, before SIGKILL
constexpr size_t run_dir_limit = 4096;
constexpr int ssh_login_deadline_s = 10;  // from the connect to the shell

struct Config {
  int nodes = 32;               // callers served at once
  const char* run_dir = "";     // where the nodes keep their status files
  int nodes_per_address = 4;    // nodes one caller's address may hold; 0: no cap
  int ipv6_prefix = 64;         // the bits of an IPv6 address that make it one caller's
  int nodes_per_net = 0;        // nodes one IPv4 /24 may hold; 0: no cap
  void (*sweep)() = nullptr;    // at start and once a minute: stale temporary files go
  bool watch_settings = false;  // look at the settings file for changes (settings_watch.h)
};

void reset();

// Opens a listener on ADDR:PORT whose callers are served over `kind`.
bool add_listener(const char* address, const channel::Kind* kind, char* error, size_t error_size);

// Starts the web process again after it died; gives its new hand-over descriptor, or false
// with a message.
using WebRestart = bool (*)(int& handoff_fd, char* error, size_t error_size);
constexpr int web_restart_attempts = 5;    // in a row, before the server gives up and fails
constexpr int web_restart_first_ms = 500;  // the first wait, doubled for each attempt after
constexpr int web_stable_s = 60;  // a web process that lived this long starts the count afresh

// A listener whose callers the web process hands over on `handoff_fd` (see web_front.h), each
// served over `kind`; the server owns the descriptor from now on. When the web process dies,
// `restart` (if any) starts a new one after a growing pause; when that keeps failing the
// server shuts down and exits non-zero. False with a message when the table of listeners is
// full.
bool add_web_listener(int handoff_fd, const char* address, const channel::Kind* kind, char* error,
                      size_t error_size, WebRestart restart = nullptr);

// Serves until an ending signal; gives the program's exit status.
int run(const Config& config);

}  // namespace node_server
