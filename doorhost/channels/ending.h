// How a visit's process meets signals. Ending signals (INT, TERM, HUP, QUIT) only set a flag
// that the session looks at whenever it waits, so the visit ends cleanly between two host
// operations. Crash signals run the registered async-signal-safe cleanups (terminal mode back,
// unfinished wall file dropped, node status removed) and then end the process as they would.
#pragma once

#include <csignal>

namespace ending {

constexpr int cleanup_limit = 4;
// SIGUSR1 tells a node that its server is going down in this many seconds; the visit goes on.
constexpr int going_down_signal = SIGUSR1;
constexpr int going_down_grace_s = 10;

using Cleanup = void (*)();  // must be async-signal-safe

// Installs the handlers; SIGPIPE is ignored, writes report a gone peer instead.
void install();

// Adds a routine that a crash runs before the process dies.
void on_crash(Cleanup cleanup);

// The ending signal that arrived, or 0.
int requested();

// Whether the server said it is going down (going_down_signal came).
bool going_down();

// A descriptor that becomes readable when an ending signal or the going-down signal arrives, so
// that a wait on the caller's channel can include it and still sleep without a time limit; -1
// before install.
int wake_fd();

// Empties the wake descriptor once a wait has seen it, so that the next wait sleeps again (the
// going-down signal leaves the visit running).
void take_wake();

// Ends the process as the ending signal would have, after the visit has cleaned up.
[[noreturn]] void die_of(int number);

// Forgets the flag and the cleanups (tests, and a node that was forked from a server).
void reset();

}  // namespace ending
