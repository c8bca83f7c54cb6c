// The reader of the terminal's answers: ESC [ row ; column R and ESC [ ? mode ; value $ y
// picked out of the caller's bytes, split across reads or not, the first one of each counting
// and any further one dropped.

#include "doorhost/session/charset_probe.h"

#include <cstring>

namespace charset_probe {
namespace {

constexpr char escape = 27;
constexpr int utf8_column = 2, cp437_column = 3;
constexpr int margin_mode = 69;
// DECRQM's values: 1 set, 2 reset, 3 permanently set (0 not known, 4 permanently reset).
constexpr int mode_set = 1, mode_reset = 2, mode_always_set = 3;

struct Probe {
  char held[held_limit] = {};
  size_t held_length = 0;
  Answer answer = Answer::none;
  Margins margins = Margins::unknown;
};

Probe probe;

// The first and the last number of a held report, from `from` to its final byte; `two` when
// there is more than one.
void numbers(size_t from, int& first, int& second, bool& two) {
  first = second = 0;
  two = false;
  for (size_t i = from; i + 1 < probe.held_length; ++i) {
    char c = probe.held[i];
    int& number = two ? second : first;
    if (c == ';') {
      two = true;
      second = 0;
    } else if (c >= '0' && c <= '9' && number < 10000) {
      number = number * 10 + (c - '0');
    }
  }
}

// The held bytes are a whole position report: its column decides.
void take_report() {
  int row = 0, column = 0;
  bool after_semicolon = false;
  numbers(2, row, column, after_semicolon);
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

// The held bytes are a whole mode report: for the margin mode, whether the terminal has it.
void take_mode_report() {
  int mode = 0, value = 0;
  bool two = false;
  numbers(3, mode, value, two);
  if (!two || mode != margin_mode || probe.margins != Margins::unknown) return;
  bool known = value == mode_set || value == mode_reset || value == mode_always_set;
  probe.margins = known ? Margins::offered : Margins::lacking;
}

// Whether `c` can stand at the held report's next place: ESC [, then for a mode report "?",
// then digits and ";", then R (position) or "$" y (mode).
bool belongs(char c) {
  size_t at = probe.held_length;
  if (at == 1) return c == '[';
  if (at == 2 && c == '?') return true;
  bool mode_report = at > 2 && probe.held[2] == '?';
  char last = probe.held[at - 1];
  if (last == '$') return c == 'y';
  if ((c >= '0' && c <= '9') || c == ';') return true;
  return mode_report ? c == '$' : c == 'R';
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
    if (probe.held_length >= held_limit || !belongs(c)) {
      // Not a report: what was held goes to the door, and this byte starts afresh.
      std::memcpy(kept + count, probe.held, probe.held_length);
      count += probe.held_length;
      probe.held_length = 0;
      --i;
      continue;
    }
    probe.held[probe.held_length++] = c;
    if (c == 'R' || c == 'y') {
      if (c == 'R') take_report();
      if (c == 'y') take_mode_report();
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

Margins margins() {
  return probe.margins;
}

bool decided(Answer answer, charset::Mode& mode) {
  if (answer == Answer::utf8) mode = charset::Mode::utf8;
  if (answer == Answer::cp437) mode = charset::Mode::cp437;
  return answer == Answer::utf8 || answer == Answer::cp437;
}

}  // namespace charset_probe
