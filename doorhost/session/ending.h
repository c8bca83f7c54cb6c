// How a visit's process meets signals. Ending signals (INT, TERM, HUP, QUIT) only set a flag
// that the session looks at whenever it waits, so the visit ends cleanly between two host
// operations. Crash signals run the registered async-signal-safe cleanups (terminal mode back,
// unfinished wall file dropped, node status removed) and then end the process as they would.
#pragma once

namespace ending {

constexpr int cleanup_limit = 4;

using Cleanup = void (*)();  // must be async-signal-safe

// Installs the handlers; SIGPIPE is ignored, writes report a gone peer instead.
void install();

// Adds a routine that a crash runs before the process dies.
void on_crash(Cleanup cleanup);

// The ending signal that arrived, or 0.
int requested();

// A descriptor that becomes readable when an ending signal arrives, so that a wait on the
// caller's channel can include it and still sleep without a time limit; -1 before install.
int wake_fd();

// Ends the process as the ending signal would have, after the visit has cleaned up.
[[noreturn]] void die_of(int number);

// Forgets the flag and the cleanups (tests, and a node that was forked from a server).
void reset();

}  // namespace ending
