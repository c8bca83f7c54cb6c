// `doorhost who`: the nodes online, one line each, from the status files in the run directory.
#pragma once

#include <cstdio>

namespace who {

// Prints the table to `out`; gives the exit status.
int list(const char* run_dir, std::FILE* out);

}  // namespace who
