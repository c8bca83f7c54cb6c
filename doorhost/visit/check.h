// `doorhost check [--settings FILE] [--data-dir DIR] [--door FILE]`: reads every file a visit
// would read (the settings, the data directory and the wall file in it, the plug-in, the SSH
// host keys) without changing any, and names each problem with its file, line and key.
#pragma once

#include <cstdio>

namespace check {

// Runs the checks for the paths that the options give (or their defaults) and prints one line
// per problem to `out`, or one "all good" line; gives the exit code: 1 when anything was
// found, 0 otherwise.
int run(FILE* out);

}  // namespace check
