// Running the relinfo binary from tests: a command line in, exit code, stdout and stderr out;
// reading the frame logs it writes; whether a tool the test needs is installed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace relinfo_test {

struct RunResult {
  int code = -1;
  std::string out, err;
};

// Runs relinfo with `args`, with `env` (NAME=VALUE entries) added to the environment and
// DISPLAY and WAYLAND_DISPLAY removed unless `env` sets them.
RunResult RunRelinfo(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});
// The same for another program: `command` is its path and the arguments before `args`.
RunResult RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});
std::string ReadFile(const std::string& path);
std::string TempPath(const std::string& name);
bool OnPath(const char* program);  // the program can be started by its name

struct LogLine {
  uint64_t number, t_us;
  unsigned start, preset, split;
  std::string crc;
};
// The lines of a frame log after its header line, which goes to `header`.
std::vector<LogLine> ParseLog(const std::string& text, std::string* header);
// The benchmark's walk (bench/viewer/headless_speed.cpp): the opening, walks down through the
// document and back up (10 s each), and Esc at `seconds`.
std::string WalkScript(int seconds);

// The closing bounce's split lines as its arithmetic gives them, one a frame.
std::vector<unsigned> BounceSplits();

}  // namespace relinfo_test
