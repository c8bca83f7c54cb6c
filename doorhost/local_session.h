// The slots that a visit on the local terminal serves itself: output, the keyboard with its
// key handler, the line editor, pauses and the announcement. The common slots are host_ops.
#pragma once

#include "door/host/host_slots.h"

namespace local_session {

constexpr int idle_polls_before_sleep = 2000;  // empty polls back to back before polls may wait
constexpr int idle_wait_ms = 5;                // how long such a poll waits for a byte
constexpr int output_limit = 4096;             // longest text one host_printf sends

// Starts a visit's session state; pauses are multiplied by `delay_scale`.
void reset(double delay_scale);

// Puts the terminal operations into their slots.
void fill(host_op* slots);

// The name the door announced last, or an empty text.
const char* announced();

}  // namespace local_session
