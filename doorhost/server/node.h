// One node: a caller's connection, already accepted, served in its own process by one visit
// over a channel kind (telnet, raw, or any kind a listener names). Every listener of the node
// server comes here.
#pragma once

#include "doorhost/channels/channel.h"

namespace node {

// Serves the caller on `fd` as node `number` and gives the visit's exit status. The caller's
// address `peer` and the node go into the status file in `run_dir`.
int serve(int fd, const channel::Kind* kind, int number, const char* peer, const char* run_dir);

}  // namespace node
