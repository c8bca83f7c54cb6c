// The shared wall under visits that run at once: every replacement of the wall file happens
// under an exclusive flock on a lock file beside it, and a visit's rewrite is rebased onto the
// wall as it is at that moment, so that no line another visit stored in the meantime is lost.
#pragma once

#include <cstddef>
#include <cstdio>

namespace wall_lock {

constexpr int wall_size = 10;
constexpr size_t line_limit = 1024;  // a line is kept up to this many bytes less one
constexpr int lock_wait_ms = 30000;  // longest wait for another holder of the lock
constexpr const char* lock_suffix = ".lock";

// Ten lines as DOS text mode reads them, line 1 (the oldest) first; missing lines are empty.
struct Wall {
  char lines[wall_size][line_limit] = {};
};

// Remembers the first ten lines of `target` as a visit's read finds them in `stream`, which is
// put back at its start; or that a visit's read found no `target` it could read, which then
// counts as an empty wall.
void served(const char* target, FILE* stream);
void found_missing(const char* target);

// Puts the finished temporary file `temp` in the place of `target`, under the lock. When the
// visit read `target` and another process has replaced it since, the visit's new line goes onto
// the wall as it is now (its oldest line dropped); a new empty wall written where the visit
// found none stands only if `target` is still missing; a file the visit never looked for
// replaces it as it is. False with a reason; `temp` is then left for the caller to remove.
bool replace(const char* target, const char* temp, char* reason, size_t reason_size);

// The same with the lock already held by the caller.
bool replace_locked(const char* target, const char* temp, char* reason, size_t reason_size);

// The line the last replace put at the bottom of the wall for the visit, or an empty text when
// that replace added none (a new empty wall, a rewrite without a new line).
const char* added_line();

// Makes these routines the keeper of the door's files (see dos_file::Keeper).
void install();

// Forgets what the visit read; what it stored stays readable below until reset.
void end_visit();
void reset();

// The wall as this process last stored it, and whether it stored one at all.
const Wall& last_stored();
bool stored_any();

// For the sysop's tools. A held lock on `target`'s lock file; shared for reading.
struct Held {
  int fd = -1;
};
bool lock(const char* target, bool exclusive, Held& held, char* error, size_t error_size);
void unlock(Held& held);

// The wall in `target` as the door reads it; a missing file reads as ten empty lines and sets
// `missing`. A link or anything but a regular file is refused.
bool read_wall(const char* target, Wall& wall, bool& missing, char* error, size_t error_size);

// Replaces `target` by `wall` through a temporary file that is flushed to disk first; the
// caller holds the lock.
bool write_wall(const char* target, const Wall& wall, char* error, size_t error_size);

}  // namespace wall_lock
