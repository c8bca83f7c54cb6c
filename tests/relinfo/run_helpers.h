// Running the relinfo binary from tests: a command line in, exit code, stdout and stderr out.
#pragma once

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
std::string ReadFile(const std::string& path);
std::string TempPath(const std::string& name);

}  // namespace relinfo_test
