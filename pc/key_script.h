// Key scripts: whitespace-separated tokens that drive the keyboard in time. `NNNms` waits,
// a key name taps the key (press, 40 ms, release), `Name:NNNms` holds it that long.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

constexpr int KeyScriptEventLimit = 8192;
constexpr Ns TapLength = 40 * NsPerMs;
constexpr int KeyScriptErrorSize = 320;

struct KeyEvent {
  Ns at;
  uint8_t scan;
  bool extended;
  bool down;
};

struct KeyScript {
  KeyEvent events[KeyScriptEventLimit] = {};
  int count = 0;
  Ns end = 0;  // time after the last token
};

struct KeyName {
  const char* name;
  uint8_t scan;
  bool extended;
};
// Looks a key name up (letters case-insensitively); false when there is no such key.
bool FindKey(const char* name, int length, KeyName* key);

// Parses `text`; on a bad token returns false with a message naming it in `error`.
bool ParseKeyScript(const char* text, KeyScript* script, char* error, int error_size);

}  // namespace pc
