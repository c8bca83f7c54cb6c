// The emulated PC's one clock, in nanoseconds since power-on. Devices read it; only the board
// (machine.cpp) moves it, through its event loop. Real-time frontends pace it against the host.
#pragma once

#include <cstdint>

namespace pc {

using Ns = uint64_t;
constexpr Ns NsPerUs = 1000;
constexpr Ns NsPerMs = 1000 * 1000;
constexpr Ns NsPerSecond = 1000 * 1000 * 1000;
constexpr Ns NoEvent = ~Ns{0};

struct ClockRecord {
  Ns now = 0;
};
extern ClockRecord Clock;

inline Ns Now() {
  return Clock.now;
}

// Moves the clock to `target`, running every device event due on the way (machine.cpp).
void RunUntil(Ns target);

}  // namespace pc
