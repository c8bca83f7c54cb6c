// The reader of the answer to the character set test: ESC [ row ; column R picked out of the
// caller's bytes, split across reads or not, the first one counting and any further one dropped.

#include "doorhost/session/charset_probe.h"

#include <cstring>

namespace charset_probe {
namespace {

constexpr char escape = 27;
constexpr int utf8_column = 2, cp437_column = 3;

struct Probe {
  char held[held_limit] = {};
  size_t held_length = 0;
  Answer answer = Answer::none;
};

Probe probe;

// The held bytes are a whole report: its column decides.
void take_report() {
  int column = 0;
  bool after_semicolon = false;
  for (size_t i = 2; i + 1 < probe.held_length; ++i) {
    char c = probe.held[i];
    if (c == ';') {
      after_semicolon = true;
      column = 0;
    } else if (column < 10000) {
      column = column * 10 + (c - '0');
    }
  }
  if (probe.answer != Answer::none) return;  // a second answer says nothing new
  if (!after_semicolon) {
    probe.answer = Answer::unclear;
  } else if (column == utf8_column) {
    probe.answer = Answer::utf8;
  } else if (column == cp437_column) {
    probe.answer = Answer::cp437;
  } else {
    probe.answer = Answer::unclear;
  }
}

}  // namespace

void reset() {
  probe = Probe{};
}

size_t feed(const char* bytes, size_t length, char* kept) {
  size_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = bytes[i];
    if (probe.held_length == 0) {
      if (c == escape) {
        probe.held[probe.held_length++] = c;
      } else {
        kept[count++] = c;
      }
      continue;
    }
    bool fits = probe.held_length < held_limit;
    bool belongs =
        probe.held_length == 1 ? c == '[' : (c >= '0' && c <= '9') || c == ';' || c == 'R';
    if (!fits || !belongs) {
      // Not a report: what was held goes to the door, and this byte starts afresh.
      std::memcpy(kept + count, probe.held, probe.held_length);
      count += probe.held_length;
      probe.held_length = 0;
      --i;
      continue;
    }
    probe.held[probe.held_length++] = c;
    if (c == 'R') {
      take_report();
      probe.held_length = 0;
    }
  }
  return count;
}

size_t release(char* kept) {
  size_t count = probe.held_length;
  std::memcpy(kept, probe.held, count);
  probe.held_length = 0;
  return count;
}

Answer answer() {
  return probe.answer;
}

bool decided(Answer answer, charset::Mode& mode) {
  if (answer == Answer::utf8) mode = charset::Mode::utf8;
  if (answer == Answer::cp437) mode = charset::Mode::cp437;
  return answer == Answer::utf8 || answer == Answer::cp437;
}

}  // namespace charset_probe
