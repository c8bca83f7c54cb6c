// The BIOS timer tick: counts ticks and calls the user tick handler on each one.
#include "pc/timer.h"

namespace pc::timer {

TimerRecord Timer;

void Reset() {
  Timer = TimerRecord{};
  Timer.next_tick = TickTime(1);
}

Ns TickTime(uint64_t tick) {
  // tick x 65536 / 1193182 seconds, exact to the nanosecond (no overflow for years of ticks).
  unsigned __int128 ns = static_cast<unsigned __int128>(tick) * TickDivisor * NsPerSecond;
  return static_cast<Ns>((ns + PitHz - 1) / PitHz);
}

Ns NextEvent() {
  return Timer.next_tick;
}

void RunEvent(Ns now) {
  (void)now;
  ++Timer.ticks;
  Timer.next_tick = TickTime(Timer.ticks + 1);
  if (Timer.user_tick) Timer.user_tick();
}

void SetUserTick(void (*handler)()) {
  Timer.user_tick = handler;
}

}  // namespace pc::timer
