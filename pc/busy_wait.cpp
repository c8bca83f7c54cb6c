// The busy-wait skip: counts repeated answers per reading place, and moves the clock over a
// busy wait in as few steps of the event loop as its events need.
#include "pc/busy_wait.h"

#include <algorithm>

#include "pc/machine_internal.h"
#include "pc/pass_skip.h"
#include "pc/vga.h"

namespace pc::busy_wait {

WaitRecord Wait;

}  // namespace pc::busy_wait

namespace pc {
ReadSite PollSite = NotPolling;
}  // namespace pc

namespace pc::busy_wait {

namespace {

// Moves the clock from the read at `from` to the first later read at or after `until`, as the
// reads in between would have: the event loop runs only at the reads that follow an event.
void SkipTo(Ns from, Ns until) {
  const Ns last = ReadAtOrAfter(from, until);
  ++Wait.skips;
  while (Clock.now < last) {
    if (last < Clock.quiet_until) {
      Clock.now = last;
      return;
    }
    Ns due = Clock.quiet_until > Clock.now ? Clock.quiet_until : Clock.now + 1;
    RunUntil(std::min(last, ReadAtOrAfter(from, due)));
  }
}

}  // namespace

void SkipWait(uint16_t port) {
  // The status bits change on the frame clock alone; the keyboard latch only through an event.
  const Ns now = Now();
  if (port == vga::InputStatusPort) {
    const Ns until = vga::NextStatusChange(now);
    SkipTo(now, until);
    // The events on the way have disturbed the passes already; with none, whole passes may
    // follow (the status bits kept are still those of the stretch waited out).
    Clock.now = pass_skip::PassStart(PollSite, now, Clock.now);
    return;
  }
  pass_skip::Disturb();  // a key loop's pass has no wait for the keyboard
  if (Clock.quiet_until > now)
    SkipTo(now, Clock.quiet_until);
  else
    Pass(StatusReadStep);
}

void SetEnabled(bool on) {
  Wait.enabled = on;
  Wait.skipping = Wait.enabled && Wait.allowed;
}

void SetAllowed(bool allowed) {
  Wait.allowed = allowed;
  Wait.skipping = Wait.enabled && Wait.allowed;
}

}  // namespace pc::busy_wait
