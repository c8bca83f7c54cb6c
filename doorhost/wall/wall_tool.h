// `doorhost wall list|add TEXT|delete N|clear [--data-dir DIR] [--settings FILE]`: the sysop's
// look at the wall, his own line and two mends, each under the same lock as a visit's save.
#pragma once

namespace wall_tool {

// Runs `doorhost wall ...` (argv[1] is "wall"); gives the exit code: 0 done, 1 the wall could
// not be read or written, 2 a command line it cannot take.
int run(int argc, const char* const* argv);

}  // namespace wall_tool
