// Whole passes of a key loop skipped: a program that waits for each horizontal blank and then
// goes round the same pass (the same reads with the same answers, nothing written that changes
// the text window, no other port or service touched, no event on the way) is spinning too, one
// scan line at a time. Once three passes in a row came out alike, the wait at the start of a pass
// goes on to the blank of a later line, as far as each pass in between would have read its
// answers in the same stretches of the status bits and nothing falls due; the clock lands on the
// read the program would have made there.
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/pc.h"

namespace pc::pass_skip {

struct PassRecord {
  bool allowed = false;        // the board's say: busy waits are skipped and no hook sees services
  bool disturbed = true;       // something other than a pass of the loop happened since it began
  ReadSite site = NotPolling;  // the loop that waits for the blank at the start of each pass
  Ns began = 0;                // the pass's first read, in the blank
  // The status reads around the blank's end: the last that found the blank and the first that
  // found the display after it.
  uint8_t last_status = 0;
  Ns last_status_at = 0, blank_last = 0, display_first = 0;
  // The pass before, from its first read: to its wait's second read, to its last status read in
  // the blank, to its first in the display.
  Ns length = 0, blank_last_after = 0, display_first_after = 0;
  int alike = 0;                // passes in a row that came out alike
  bool snapshot_taken = false;  // the text window as the passes left it, kept to compare
  uint64_t skipped = 0;         // passes skipped, counted for tests and benchmarks
};
extern PassRecord Passes;

// A read of the status port at `at` found `value`.
inline void StatusRead(Ns at, uint8_t value) {
  PassRecord& p = Passes;
  if (value != p.last_status) {
    if (value == 0) {
      p.blank_last = p.last_status_at;
      p.display_first = at;
    }
    p.last_status = value;
  }
  p.last_status_at = at;
}

// Something happened that a pass of the loop does not do again and again: a port written, a
// service called, an event run, keys moved.
inline void Disturb() {
  Passes.disturbed = true;
}

// A wait at `site` in the display of a line, its second read at `at`, whose wait ends with the
// read at `next` in the blank: gives the read that the program's next pass begins with, `next`
// or the same read in a later line's blank.
Ns PassStart(ReadSite site, Ns at, Ns next);

void SetAllowed(bool allowed);

}  // namespace pc::pass_skip
