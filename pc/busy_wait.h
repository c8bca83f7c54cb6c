// Busy waits: a program that reads the status or keyboard port again and
// again from one place, getting the same answer with nothing else done in between, is spinning;
// the clock then goes on at once to the read whose answer can differ, running every event on
// the way at the moment the skipped reads would have.
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/machine_internal.h"
#include "pc/pass_skip.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace pc::busy_wait {

// The same answer at the same place this often in a row makes a busy wait. A place that reads
// the keyboard a few times in a row to look twice at one answer (the viewer reads a scan code
// thrice) stays below it; the status bits are only ever read again to wait for them to change,
// so the second same answer already makes a wait.
constexpr int RepeatsBeforeSkip = 4;
constexpr int StatusRepeatsBeforeSkip = 2;
inline int RepeatsThatSkip(uint16_t port) {
  return port == vga::InputStatusPort ? StatusRepeatsBeforeSkip : RepeatsBeforeSkip;
}

// A port and the value read from it as one word, compared and kept in one step.
inline uint32_t AnswerOf(uint16_t port, uint8_t value) {
  return static_cast<uint32_t>(port) << 8 | value;
}

struct WaitRecord {
  bool enabled = true;    // off: every read takes its step (tests compare the two)
  bool allowed = false;   // the board's say: no hook watching every port
  bool skipping = false;  // enabled and allowed: the reads may take the short path (bios.cpp)
  uint32_t answer = 0;    // the port and its answer, as AnswerOf packs them
  int repeats = 0;
  uint64_t skips = 0;  // busy waits skipped, counted for tests and benchmarks
};
extern WaitRecord Wait;

// The first read time after `from` (reads come one step apart) that is at or after `at`.
inline Ns ReadAtOrAfter(Ns from, Ns at) {
  if (at <= from + StatusReadStep) return from + StatusReadStep;
  return from + (at - from + StatusReadStep - 1) / StatusReadStep * StatusReadStep;
}

// The program did something other than poll: the reads so far were no busy wait.
inline void Break() {
  Wait.repeats = 0;
  PollSite = NotPolling;  // no poll comes from there, so a same-place test alone sees the break
  // (the place is kept beside the text window, pc.h: TextMemory forgets it too)
}

// The read that made a busy wait at `port`: the clock goes on to the read whose answer can
// differ.
void SkipWait(uint16_t port);

// After a read of port 3DAh or 60h at `site` (the polling loop's key): lets the read's time
// pass, or the whole wait when the read makes a busy wait. Inline: the key loop makes several
// such reads a scan line.
inline void AfterPoll(uint16_t port, uint8_t value, ReadSite site) {
  const uint32_t answer = AnswerOf(port, value);
  if (site == NotPolling) {
    Break();
    pass_skip::Disturb();
    Pass(StatusReadStep);
    return;
  }
  if (Wait.repeats > 0 && site == PollSite && answer == Wait.answer) {
    ++Wait.repeats;
  } else {
    PollSite = site;
    Wait.answer = answer;
    Wait.repeats = 1;
  }
  if (Wait.repeats < RepeatsThatSkip(port) || !Wait.allowed || !Wait.enabled) {
    Pass(StatusReadStep);
    return;
  }
  SkipWait(port);
}

// Switches skipping on or off for the runs that follow (kept across power-on).
void SetEnabled(bool on);
// The board's say on skipping (no hook watches every port).
void SetAllowed(bool allowed);

}  // namespace pc::busy_wait
