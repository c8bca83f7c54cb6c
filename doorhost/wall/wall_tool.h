// `doorhost wall list|add TEXT|delete N|clear [--data-dir DIR] [--settings FILE]`: the sysop's
// look at the wall, his own line and two mends, each under the same lock as a visit's save.
#pragma once

#include <cstddef>

namespace wall_tool {

// The settings file that add reads its line length from: `given` (--settings) or, when empty,
// the one a visit would read. False with a message.
using SettingsPath = bool (*)(const char* given, char* out, size_t out_size, char* error,
                              size_t error_size);

// Runs `doorhost wall ...` (argv[1] is "wall"); gives the exit code: 0 done, 1 the wall could
// not be read or written, 2 a command line it cannot take.
int run(int argc, const char* const* argv, SettingsPath settings_path);

}  // namespace wall_tool
