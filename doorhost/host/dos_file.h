// DOS text-mode files for the door: backslash paths, CR LF line ends, and "w" files that replace
// their target only once they are complete on disk. The operations themselves are host_ops.
#pragma once

#include <cstddef>
#include <cstdio>

namespace dos_file {

constexpr int open_file_limit = 8;  // files a visit may hold open at once
constexpr size_t path_limit = 4096;

// What went wrong with the last "w" file that could not replace its target, or an empty text.
// The door shows no message of its own, so the session reports this after the visit.
const char* write_failure();

// Before a visit, the file that the door will read and replace: it must be missing, or a
// regular file that can be read, and never a symbolic link; otherwise false with a message.
// Temporary files that ended processes left beside it in the middle of a save are removed.
bool check_target(const char* path, char* error, size_t error_size);

// Removes the temporary files that processes now gone left beside `target` in the middle of a
// save; the wall itself is not touched. For each visit and for the server's sweep.
void remove_stale_temps(const char* target);

// Called with the failure's text each time a "w" file cannot replace its target, so that the
// caller still online can be told at once. Null: nobody is told.
using FailureHook = void (*)(const char* failure);
void on_failure(FailureHook hook);

// Who keeps the files that the door replaces: told of each read and of each target the door
// found missing, it puts a finished "w" file's temporary in its target's place. Without a
// keeper a read is told nothing and the temporary file is renamed over its target.
struct Keeper {
  void (*served)(const char* target, FILE* stream) = nullptr;  // `stream` is left at its start
  void (*found_missing)(const char* target) = nullptr;
  // False with a reason; the temporary file is then removed by the caller.
  bool (*replace)(const char* target, const char* temp, char* reason, size_t reason_size) = nullptr;
  void (*end_visit)() = nullptr;
  void (*reset)() = nullptr;
};

// Installs `keeper` for every later file; it stays through reset().
void install_keeper(const Keeper& keeper);

// Closes every file and forgets the last failure.
void reset();

// A file just made in `path`'s directory, made the directory's: in a group-writable directory
// (a service's state directory that a BBS's user shares through its group) the directory's
// group with read and write for it; for root working in another user's directory, that user's
// too. Elsewhere nothing changes, and what cannot be changed stays as it is. The second form
// works by name and opens nothing, for files another library holds open (the record).
void fit_to_dir(int fd, const char* path);
void fit_to_dir(const char* path);

// Removes the temporary files of every open "w" handle; async-signal-safe, for a session that
// is ending on a signal. The targets stay as they were.
void discard_writes_on_signal();

}  // namespace dos_file
