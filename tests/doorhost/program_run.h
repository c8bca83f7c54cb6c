// Runs a program as a sysop's shell would, without a shell: its arguments as they are (quotes,
// spaces and all), standard input from /dev/null, standard output and error together.
#pragma once

#include <string>
#include <vector>

namespace program_run {

struct Result {
  std::string out;  // standard output and error together
  int status = -1;  // the exit code; -1 when the program did not exit by itself
};

// `environment` holds NAME=VALUE entries set on top of this process's environment.
Result run(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment = {});

}  // namespace program_run
