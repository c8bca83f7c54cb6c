// What the devices and services of pc/ share with the board (machine.cpp): the hooks, the
// sound path, and the way a run is cut short.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

constexpr Ns StatusReadStep = 1 * NsPerUs;  // the time one status-port read takes

// Thrown through the DOS program when the machine stops it (window closed, run too long, an
// output that cannot be written).
struct MachineStop {
  int exit_code;
};

// A device's next event may have come closer outside the event loop (a key, a keyboard
// command): the board looks at every device again before it moves the clock.
void EventsMoved();
void NotifyPort(bool is_out, uint16_t port, uint8_t value);
extern bool PortWatched;  // a port hook is set: NotifyPort has somebody to tell
// A service called: the hook hears of it. One that `repeats_harmlessly` does nothing when called
// again with nothing else in between (a keyboard flush).
void NotifyBios(const char* service, bool repeats_harmlessly = false);
void AudioOut(const int16_t* samples, int frames);  // to the frontend and the WAV file

struct ConsoleRecord {
  uint8_t colour = 0x07;
  uint8_t window_columns = 80, window_rows = 25;
};
extern ConsoleRecord Console;

}  // namespace pc
