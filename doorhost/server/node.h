// One node: a caller's connection, already accepted, served in its own process by one visit
// over a channel kind (telnet, raw, or any kind a listener names). Every listener of the node
// server comes here. A caller of a kind that logs in first (SSH) does so in the same process,
// before the server gives it a node.
#pragma once

#include <cstddef>

#include "doorhost/channels/channel.h"

namespace node {

// Whether callers of `kind` log in before they get a node.
bool logs_in(const channel::Kind* kind);

// The login of such a caller on `fd` (the key exchange, his name, his shell), within its
// deadline; false with what went wrong.
bool log_in(int fd, const channel::Kind* kind, char* error, size_t error_size);

// The name a caller logged in with, cleaned and cut as a drop file's alias is.
const char* login_name();

// Tells a caller who logged in but gets no node why (`line`), and lets him go.
void turn_away(const char* line);

// Serves the caller on `fd` as node `number` and gives the visit's exit status. The caller's
// address `peer` and the node (and the login name, for a caller who logged in) go into the
// status file in `run_dir`.
int serve(int fd, const channel::Kind* kind, int number, const char* peer, const char* run_dir);

}  // namespace node
