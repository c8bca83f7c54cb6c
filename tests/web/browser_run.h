// A browser script run by node for the browser tests: its standard output gathered, killed at
// its time limit.
#pragma once

#include <string>
#include <vector>

namespace browser_run {

// Runs `arguments` (the program first); gives its exit status (-1 when it was killed or did not
// exit) and what it printed.
int run(const std::vector<std::string>& arguments, std::string& output, int time_limit_s = 240);

}  // namespace browser_run
