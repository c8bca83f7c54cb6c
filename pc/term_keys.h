// Keys from a terminal onto the emulated keyboard. A legacy terminal sends no releases: a lone
// key is a tap, and when the terminal's auto-repeat follows, the key is held while the repeats
// go on and released shortly after the last. Kitty protocol events press and release for real.
#pragma once

#include <cstdint>

#include "pc/term_decoder.h"

namespace pc::term {

constexpr uint64_t RepeatGapMs = 200;      // strikes closer than this are the auto-repeat
constexpr uint64_t HoldAfterLastMs = 100;  // the hold ends this long after the last repeat
constexpr uint64_t HoldAfterLimitMs = 300;
constexpr uint64_t TapFrames = 2;  // a tap's release, frames after its make

constexpr int PendingReleaseLimit = 8;

struct PendingRelease {
  uint8_t scan;
  bool extended;
  uint64_t frame;
};

struct KeysRecord {
  // The key of the latest legacy strike.
  uint8_t scan = 0;
  bool extended = false;
  bool held = false;  // made by the auto-repeat and not yet released
  uint64_t last_strike_ms = 0;
  uint64_t release_at_ms = 0;
  // Releases waiting for their frame: taps, and kitty releases that came too soon.
  PendingRelease pending[PendingReleaseLimit] = {};
  int pending_count = 0;
  // Kitty protocol: the frame each key was pressed in.
  uint64_t press_frame[2][128] = {};
};
extern KeysRecord Keys;

void ResetKeys();
// One decoded key at host time `now_ms`, emulated frame `frame`.
void ApplyKey(const KeyInput& key, uint64_t now_ms, uint64_t frame);
// Releases that have come due.
void KeysTick(uint64_t now_ms, uint64_t frame);

}  // namespace pc::term
