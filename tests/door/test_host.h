// A recording host for the door: loads the real built plug-in, serves its slots over a virtual
// clock, a scripted keyboard and a terminal recorder, and keeps a trace of what the door did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_host {

// One item of the keyboard script, consumed by the door's polls in order.
struct KeyItem {
  enum Kind { byte, hook, gap } kind;
  int value;  // the byte, the key code handed to the installed handler, or a number of empty polls
};

KeyItem key(uint8_t byte);
KeyItem hooked(int16_t key_code);
KeyItem empty_polls(int count);
std::vector<KeyItem> text(const std::string& bytes);

// Everything a visit is given and everything it leaves behind.
struct Visit {
  std::string settings;      // INI text written to the settings file
  std::string data_dir;      // directory handed to the door; created by the fixture
  std::string settings_dir;  // where the settings file is written; data_dir when empty
  uint32_t user_flags = 2;
  int16_t second = 30;               // what host_localtime reports
  std::vector<int16_t> rand_values;  // host_rand answers, repeated from the start when used up
  std::vector<KeyItem> keys;
  std::vector<std::string> lines;  // host_input answers, one per call
  std::function<void()> on_input;  // called as each host_input begins, when set

  std::string output;              // every byte sent to the terminal
  std::vector<std::string> trace;  // "out <bytes>", "delay N", "clear_eol", "announce A|B", ...
  std::vector<int> hook_answers;   // the handler's answer for each hooked key
  uint64_t clock_ms = 0;
  uint64_t polls = 0;
  size_t wipe_start = std::string::npos;  // output size when the leaving wipe asked for the time
  int16_t result = -1;
  int rand_calls = 0;
};

// The built plug-in file under test.
const char* plugin_path();

// Loads the plug-in afresh, runs one visit and unloads it. The visit must end by itself within
// the script; a door that keeps polling after the script is used up aborts the test run.
void run_visit(Visit& visit);

// The screen after the given output, as an 80x25 terminal shows it.
struct Cell {
  uint32_t ch = ' ';
  int fg = 7;  // PC colour number
  int bg = 0;
};
struct Screen {
  Cell cells[25][80];
  std::string row(int row_1based) const;  // printable text of a row, trailing blanks cut
  const Cell& at(int column_1based, int row_1based) const {
    return cells[row_1based - 1][column_1based - 1];
  }
};
Screen render(const std::string& output);

// Sums of the delays in the trace, and the trace filtered by a prefix.
uint64_t total_delay(const Visit& visit);
std::vector<std::string> events(const Visit& visit, const std::string& prefix);

}  // namespace test_host
