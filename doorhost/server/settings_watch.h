// The settings under a running server: visits and the web view read a private copy of the
// sysop's file in the run directory, taken only from a copy that passed the check. The server
// looks at the sysop's file again when its time, size or inode changed; a broken file is
// logged once and refused, and callers go on with the last good copy.
#pragma once

#include <cstddef>

namespace settings_watch {

constexpr size_t path_limit = 4096;

using LogLine = void (*)(const char* format, ...);

// Takes the first copy of `original` (already checked) into `run_dir`; false with a message.
bool start(const char* original, const char* run_dir, char* error, size_t error_size);

// The copy that visits and the web view read.
const char* good_path();

// Looks at the sysop's file; when it changed, checks it and takes it, or logs why not. True
// when it found the file changed.
bool look(LogLine log);

// Removes the copy (at the server's end).
void finish();

}  // namespace settings_watch
