// The hold rule for legacy terminals and the kitty protocol's real releases, on the emulated
// keyboard's make and break codes. A release never comes sooner than TapFrames after its make,
// so the viewer, which samples the key once a pass, sees every key.
#include "pc/term_keys.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc::term {

KeysRecord Keys;

namespace {

int FindPending(uint8_t scan, bool extended) {
  for (int i = 0; i < Keys.pending_count; ++i)
    if (Keys.pending[i].scan == scan && Keys.pending[i].extended == extended) return i;
  return -1;
}

void DropPending(int i) {
  Keys.pending[i] = Keys.pending[--Keys.pending_count];
}

// Releases the key at `frame` or later; a full queue releases its oldest at once.
void ReleaseAt(uint8_t scan, bool extended, uint64_t frame) {
  if (FindPending(scan, extended) >= 0) return;
  if (Keys.pending_count == PendingReleaseLimit) {
    KeyUp(Keys.pending[0].scan, Keys.pending[0].extended);
    DropPending(0);
  }
  Keys.pending[Keys.pending_count++] = PendingRelease{scan, extended, frame};
}

// Makes the key, unless a release of it is still waiting: then it simply stays down.
void Make(uint8_t scan, bool extended) {
  int i = FindPending(scan, extended);
  if (i >= 0)
    DropPending(i);
  else
    KeyDown(scan, extended);
}

void Strike(const KeyInput& key, uint64_t now_ms, uint64_t frame) {
  bool same = Keys.scan == key.scan && Keys.extended == key.extended && Keys.last_strike_ms != 0;
  uint64_t gap = now_ms - Keys.last_strike_ms;
  if (same && gap < RepeatGapMs) {
    if (!Keys.held) Make(key.scan, key.extended);
    Keys.held = true;
    Keys.release_at_ms = now_ms + std::clamp(gap * 3 / 2, HoldAfterLastMs, HoldAfterLimitMs);
  } else {
    if (Keys.held) KeyUp(Keys.scan, Keys.extended);
    Keys.held = false;
    Make(key.scan, key.extended);
    ReleaseAt(key.scan, key.extended, frame + TapFrames);
  }
  Keys.scan = key.scan;
  Keys.extended = key.extended;
  Keys.last_strike_ms = now_ms;
}

}  // namespace

void ResetKeys() {
  Keys = KeysRecord{};
}

void ApplyKey(const KeyInput& key, uint64_t now_ms, uint64_t frame) {
  uint64_t& pressed = Keys.press_frame[key.extended][key.scan & 0x7F];
  switch (key.action) {
    case KeyAction::Strike:
      Strike(key, now_ms, frame);
      break;
    case KeyAction::Press:
      Make(key.scan, key.extended);
      pressed = frame;
      break;
    case KeyAction::Repeat:
      break;  // the emulated keyboard repeats a held key by itself
    case KeyAction::Release:
      if (frame < pressed + TapFrames)
        ReleaseAt(key.scan, key.extended, pressed + TapFrames);
      else
        KeyUp(key.scan, key.extended);
      break;
  }
}

void KeysTick(uint64_t now_ms, uint64_t frame) {
  for (int i = 0; i < Keys.pending_count;) {
    if (Keys.pending[i].frame <= frame) {
      KeyUp(Keys.pending[i].scan, Keys.pending[i].extended);
      DropPending(i);
    } else {
      ++i;
    }
  }
  if (Keys.held && now_ms >= Keys.release_at_ms) {
    KeyUp(Keys.scan, Keys.extended);
    Keys.held = false;
  }
}

}  // namespace pc::term
