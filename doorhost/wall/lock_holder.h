// Who holds a lock on a file, as the kernel lists it in /proc/locks: for a message that names
// the process a sysop has to look at. Nothing is opened on the file itself, so no lock that this
// process holds on it is let go by the look.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace lock_holder {

// The process (other than this one) that holds a lock on `path`, a write lock before a read
// lock; 0 when none is listed or the file cannot be looked at.
pid_t holder(const char* path);

// "PID 1234, sqlite3" for that process, or "" when `pid` is 0.
void describe(pid_t pid, char* out, size_t out_size);

}  // namespace lock_holder
