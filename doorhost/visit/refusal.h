// A visit that cannot go on: the reason goes to the log with the node, user and peer, to stderr
// unless stderr is the caller's own terminal, and, under a BBS, one plain line goes to the
// caller ("The door cannot start: ... Tell the sysop.") with a short pause, so that the caller
// reads why before the BBS draws its next screen.
#pragma once

#include <cstddef>

#include "doorhost/visit/caller_status.h"

namespace refusal {

constexpr int pause_ms = 2000;
constexpr size_t name_limit = 64;
constexpr size_t caller_line_limit = 320;

struct Who {
  int node = 0;  // 0: not known
  char user[caller_status::user_limit] = {};
  char peer[caller_status::peer_limit] = {};
};

// Forgets the caller and who he is.
void reset();

// Where the caller's bytes go (a socket or standard output); -1 when no caller can be reached.
void aim(int caller_fd);

// The pause before the door ends is pause_ms times this, at most 1 (0 for tests).
void set_pause_scale(double scale);

// Who the visit is for, as far as known; every later failure line names it.
void set_who(const Who& who);
const Who& who();

// "node 3 user jcaller peer 10.0.0.5" (the parts that are known; "doorhost" before any visit),
// for log lines.
size_t describe(char* out, size_t size);

// True when stderr is the very file the caller reads and a log is open: the sysop's lines then
// go to the log only, so that they never land on the caller's screen.
bool stderr_only_for_log();

// Reports the failure everywhere it belongs; gives exit status 1. `for_caller` is a shorter
// reason for the caller's line (nullptr: the message itself).
int fail(const char* message, const char* for_caller = nullptr);

// A visit that failed after the door ran (a save that did not happen): stderr and the log.
int fail_at_end(const char* message);

// The caller's line for a message: plain printable ASCII, one line, with CR LF around it.
size_t caller_line(const char* message, char* out, size_t size);

}  // namespace refusal
