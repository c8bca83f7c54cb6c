// The slots that serve one caller over a byte channel, the same for every channel: output with
// the character set conversion, the keyboard with the key decoder and the door's key handler,
// the line editor, the pauses, the announcement; and the watch over the visit: a hang-up, an
// idle caller, the time left, an ending signal. The common slots are host_ops.
#pragma once

#include <cstdint>

#include "door/host/host_slots.h"
#include "doorhost/channels/channel.h"

namespace session {

constexpr int idle_polls_before_wait = 2000;  // empty polls back to back before polls may wait
constexpr int output_limit = 4096;            // longest text one host_printf sends
constexpr int idle_warning_lead_s = 60;  // the idle and time notices come this long before the end

enum class Ending { left, hung_up, idle, time_up, signal };

struct Limits {
  double delay_scale = 1.0;  // multiplies every pause of the door
  int idle_timeout_s = 0;    // 0: a caller may idle for ever
  int time_left_s = -1;      // -1: no time limit
  bool own_node = false;     // a node of our own server: the notices speak of the node, not
                             // of the door (which is all that closes under a BBS)
};

// Called once when the session ends the visit early; it must not return. `signal_number` is
// the ending signal for Ending::signal.
using EndHook = void (*)(Ending how, int signal_number);
using AnnounceHook = void (*)(const char* name);
using TerminalHook = void (*)();  // channel::terminal changed

// Starts a visit's session on a started channel, in the door's screen frame that
// screen_frame::choose chose for the caller's terminal (set up with the first output).
void reset(const channel::Kind* channel, const Limits& limits, EndHook on_end,
           AnnounceHook on_announce = nullptr, TerminalHook on_terminal = nullptr);

// Puts the session operations into their slots.
void fill(host_op* slots);

// Queues bytes the caller sent before the session started (while the terminal was tested).
void take_early(const char* bytes, size_t length);

// Sends what the door printed and the session has not sent yet.
void flush();

// The end of a visit whose door returned: what is left of its output, then the end of the
// screen (attributes reset, cursor shown, a fresh line below the door's screen, CR LF last).
void finish();

// Puts one line on the caller's last row (sent with the door's next output or wait).
void notify(const char* text);

// The name the door announced last, or an empty text.
const char* announced();

// The lead of the idle notice for a time-out, and of the time notice for the time left: a
// minute, or half the time when that is shorter.
int warning_lead_s(int idle_timeout_s);

}  // namespace session
