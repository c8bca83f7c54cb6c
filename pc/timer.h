// The programmable interval timer's channel 0 at its BIOS rate (1,193,182 Hz / 65,536, about
// 18.2 ticks a second), the BIOS tick count and the user tick hook (interrupt 1Ch).
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc::timer {

constexpr uint64_t PitHz = 1193182;
constexpr uint64_t TickDivisor = 65536;

struct TimerRecord {
  uint64_t ticks = 0;             // BIOS tick count since power-on
  void (*user_tick)() = nullptr;  // interrupt 1Ch handler
  Ns next_tick = 0;               // TickTime(ticks + 1), worked out once a tick
};
extern TimerRecord Timer;

void Reset();
Ns TickTime(uint64_t tick);  // when tick number `tick` (1 = the first) fires
Ns NextEvent();
void RunEvent(Ns now);
void SetUserTick(void (*handler)());

}  // namespace pc::timer
