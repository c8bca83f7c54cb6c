// The wall's lock and rebase. The lock is a flock on "<wall>.lock" beside the wall, taken with a
// bounded wait. At the close of a visit's rewrite the wall is read again under the lock: if it is
// still what the visit read, the rewrite goes in as it is; if another process replaced it in the
// meantime, the rewrite's one new line is put onto the wall as it is now. Either way the file is
// replaced by rename, so no reader ever sees a torn wall.

#include "doorhost/wall/wall_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "doorhost/host/dos_file.h"
#include "doorhost/host/monotonic.h"

namespace wall_lock {
namespace {

constexpr int end_of_file_mark = 0x1A;  // Ctrl-Z ends a DOS text file
constexpr long lock_retry_ns = 2'000'000;
constexpr int temp_name_attempts = 100;
constexpr size_t wall_bytes_limit = wall_size * (line_limit + 1);

enum class Seen { nothing, missing, read };  // what the visit's last read found of the target

struct WallLock {
  Seen seen = Seen::nothing;
  char base_target[dos_file::path_limit] = {};
  Wall base;     // the wall as the visit read it, later as its own rewrite left it
  Wall current;  // the file as it is under the lock
  Wall rewrite;  // what the visit wrote
  Wall stored;   // what this process last put in place
  bool stored_any = false;
  char added[line_limit] = {};  // the line the last store put at the bottom, or empty
  unsigned temp_counter = 0;
};

WallLock state;

// The first ten lines as the door reads them: CR LF is one line end, Ctrl-Z ends the file, a
// zero byte adds nothing, and a line longer than the limit keeps its start.
void read_lines(FILE* stream, Wall& wall) {
  wall = Wall{};
  for (int n = 0; n < wall_size; ++n) {
    char* line = wall.lines[n];
    size_t length = 0;
    for (;;) {
      int c = std::getc(stream);
      if (c == EOF || c == end_of_file_mark) return;
      if (c == '\n') break;
      if (c == '\r') {
        int next = std::getc(stream);
        if (next == '\n') break;
        if (next != EOF) std::ungetc(next, stream);
      }
      if (c != '\0' && length + 1 < line_limit) line[length++] = static_cast<char>(c);
    }
  }
}

bool same_wall(const Wall& a, const Wall& b) {
  for (int n = 0; n < wall_size; ++n) {
    if (std::strcmp(a.lines[n], b.lines[n]) != 0) return false;
  }
  return true;
}

// Whether the door's slot holds this file line: whole, or its start when the door's line length
// cut it.
bool holds(const char* slot, const char* file_line) {
  return std::strncmp(slot, file_line, std::strlen(slot)) == 0;
}

// The door's rewrite is its read wall moved up by one with a new line at the bottom.
bool is_one_new_line(const Wall& rewrite, const Wall& read) {
  for (int n = 0; n + 1 < wall_size; ++n) {
    if (!holds(rewrite.lines[n], read.lines[n + 1])) return false;
  }
  return true;
}

bool is_unchanged(const Wall& rewrite, const Wall& read) {
  for (int n = 0; n < wall_size; ++n) {
    if (!holds(rewrite.lines[n], read.lines[n])) return false;
  }
  return true;
}

void say(char* out, size_t size, const char* text) {
  if (size > 0) std::snprintf(out, size, "%s", text);
}

// A failed system call as "call: what the system said"; `number` is the errno that the call
// itself left, taken before anything else could change it.
void say_failed(char* out, size_t size, const char* call, int number) {
  if (size > 0) std::snprintf(out, size, "%s: %s", call, std::strerror(number));
}

// Opens the wall for reading without following a link or waiting on anything but a file.
FILE* open_wall(const char* path, bool& missing, char* error, size_t error_size) {
  missing = false;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    say(error, error_size, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    say_failed(error, error_size, "fstat", errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    say(error, error_size, "it is not a regular file");
    return nullptr;
  }
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    say_failed(error, error_size, "fdopen", errno);
    close(fd);
  }
  return stream;
}

bool write_lines(int fd, const Wall& wall, char* error, size_t error_size) {
  static char bytes[wall_bytes_limit + wall_size];
  size_t length = 0;
  for (const char* line : wall.lines) {
    size_t line_length = std::strlen(line);
    std::memcpy(bytes + length, line, line_length);
    length += line_length;
    bytes[length++] = '\r';
    bytes[length++] = '\n';
  }
  for (size_t done = 0; done < length;) {
    ssize_t wrote = write(fd, bytes + done, length - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      say_failed(error, error_size, "write", errno);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  if (fsync(fd) != 0) {
    say_failed(error, error_size, "fsync", errno);
    return false;
  }
  return true;
}

void sync_directory_of(const char* path) {
  char dir[dos_file::path_limit];
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::snprintf(dir, sizeof dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool put_in_place(const char* temp, const char* target, char* reason, size_t reason_size) {
  if (rename(temp, target) != 0) {
    say_failed(reason, reason_size, "rename", errno);
    return false;
  }
  sync_directory_of(target);
  return true;
}

bool read_temp(const char* temp, Wall& wall, char* reason, size_t reason_size) {
  bool missing = false;
  FILE* stream = open_wall(temp, missing, reason, reason_size);
  if (stream == nullptr) return false;
  read_lines(stream, wall);
  std::fclose(stream);
  return true;
}

// The store itself; the caller holds the lock.
bool store(const char* target, const char* temp, char* reason, size_t reason_size) {
  state.added[0] = '\0';
  struct stat info {};
  bool exists = lstat(target, &info) == 0;
  if (exists && S_ISLNK(info.st_mode)) {
    say(reason, reason_size, "it is a symbolic link");
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    say(reason, reason_size, "it is not a regular file");
    return false;
  }
  if (!read_temp(temp, state.rewrite, reason, reason_size)) return false;
  Seen seen = std::strcmp(state.base_target, target) == 0 ? state.seen : Seen::nothing;
  bool replaced_as_is = seen == Seen::nothing;
  if (seen == Seen::missing && same_wall(state.rewrite, Wall{})) {
    // A new empty wall where the visit found none: another process may have made one since.
    if (exists) return unlink(temp) == 0 || errno == ENOENT;
    replaced_as_is = true;
  }
  if (replaced_as_is) {
    if (!put_in_place(temp, target, reason, reason_size)) return false;
    state.stored = state.rewrite;
    state.stored_any = true;
    return true;
  }
  // A wall the visit found missing or could not read counts as read empty.
  state.current = Wall{};
  if (exists) {
    bool missing = false;
    FILE* stream = open_wall(target, missing, reason, reason_size);
    if (stream == nullptr) return false;
    read_lines(stream, state.current);
    std::fclose(stream);
  }
  if (same_wall(state.current, state.base)) {
    if (!put_in_place(temp, target, reason, reason_size)) return false;
    state.stored = state.rewrite;
    if (is_one_new_line(state.rewrite, state.base))
      std::memcpy(state.added, state.rewrite.lines[wall_size - 1], line_limit);
  } else if (is_one_new_line(state.rewrite, state.base)) {
    for (int n = 0; n + 1 < wall_size; ++n)
      std::memcpy(state.stored.lines[n], state.current.lines[n + 1], line_limit);
    std::memcpy(state.stored.lines[wall_size - 1], state.rewrite.lines[wall_size - 1], line_limit);
    int fd = open(temp, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      say_failed(reason, reason_size, "open", errno);
      return false;
    }
    bool written = write_lines(fd, state.stored, reason, reason_size);
    if (close(fd) != 0 && written) {
      say_failed(reason, reason_size, "close", errno);
      written = false;
    }
    if (!written || !put_in_place(temp, target, reason, reason_size)) return false;
    std::memcpy(state.added, state.rewrite.lines[wall_size - 1], line_limit);
  } else if (is_unchanged(state.rewrite, state.base)) {
    state.base = state.rewrite;
    return unlink(temp) == 0 || errno == ENOENT;
  } else {
    say(reason, reason_size,
        "another process changed the wall during the visit, and this rewrite is more than one "
        "new line to put onto it");
    return false;
  }
  state.stored_any = true;
  state.base = state.rewrite;
  return true;
}

bool lock_path(const char* target, char* out, char* error, size_t error_size) {
  int length = std::snprintf(out, dos_file::path_limit, "%s%s", target, lock_suffix);
  if (length < 0 || static_cast<size_t>(length) >= dos_file::path_limit) {
    say(error, error_size, "the path of its lock file is too long");
    return false;
  }
  return true;
}

using monotonic::now_ms;

}  // namespace

void served(const char* target, FILE* stream) {
  state.seen = Seen::read;
  std::snprintf(state.base_target, sizeof state.base_target, "%s", target);
  read_lines(stream, state.base);
  std::rewind(stream);
}

void found_missing(const char* target) {
  state.seen = Seen::missing;
  state.base = Wall{};
  std::snprintf(state.base_target, sizeof state.base_target, "%s", target);
}

bool replace(const char* target, const char* temp, char* reason, size_t reason_size) {
  Held held;
  state.added[0] = '\0';
  if (!lock(target, true, held, reason, reason_size)) return false;
  bool done = store(target, temp, reason, reason_size);
  unlock(held);
  return done;
}

bool replace_locked(const char* target, const char* temp, char* reason, size_t reason_size) {
  return store(target, temp, reason, reason_size);
}

const char* added_line() {
  return state.added;
}

void install() {
  dos_file::Keeper keeper;
  keeper.served = served;
  keeper.found_missing = found_missing;
  keeper.replace = replace;
  keeper.end_visit = end_visit;
  keeper.reset = reset;
  dos_file::install_keeper(keeper);
}

void end_visit() {
  state.seen = Seen::nothing;
  state.base_target[0] = '\0';
}

void reset() {
  state = WallLock{};
}

const Wall& last_stored() {
  return state.stored;
}

bool stored_any() {
  return state.stored_any;
}

bool lock(const char* target, bool exclusive, Held& held, char* error, size_t error_size) {
  held = Held{};
  char path[dos_file::path_limit];
  if (!lock_path(target, path, error, error_size)) return false;
  int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot open the lock file %s: %s", path,
                  errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return false;
  }
  dos_file::fit_to_dir(fd, path);
  int64_t give_up = now_ms() + lock_wait_ms;
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::snprintf(error, error_size, "cannot lock %s: %s", path, std::strerror(errno));
      close(fd);
      return false;
    }
    if (now_ms() > give_up) {
      std::snprintf(error, error_size, "the wall stayed locked by another process for %d s",
                    lock_wait_ms / 1000);
      close(fd);
      return false;
    }
    timespec pause{0, lock_retry_ns};
    nanosleep(&pause, nullptr);
  }
  held.fd = fd;
  return true;
}

void unlock(Held& held) {
  if (held.fd >= 0) close(held.fd);
  held = Held{};
}

bool read_wall(const char* target, Wall& wall, bool& missing, char* error, size_t error_size) {
  wall = Wall{};
  FILE* stream = open_wall(target, missing, error, error_size);
  if (stream == nullptr) return missing;
  read_lines(stream, wall);
  std::fclose(stream);
  return true;
}

bool write_wall(const char* target, const Wall& wall, char* error, size_t error_size) {
  char temp[dos_file::path_limit];
  int fd = -1;
  int failure = 0;
  for (int attempt = 0; attempt < temp_name_attempts && fd < 0; ++attempt) {
    int length = std::snprintf(temp, sizeof temp, "%s.%ld-%u.tmp", target,
                               static_cast<long>(getpid()), ++state.temp_counter);
    if (length < 0 || static_cast<size_t>(length) >= sizeof temp) {
      say(error, error_size, "the path of its temporary file is too long");
      return false;
    }
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    failure = errno;
    if (fd < 0 && failure != EEXIST) break;
  }
  if (fd < 0) {
    say_failed(error, error_size, "open (a temporary file beside it)", failure);
    return false;
  }
  struct stat info {};
  if (stat(target, &info) == 0) fchmod(fd, info.st_mode & 07777);
  dos_file::fit_to_dir(fd, target);
  bool written = write_lines(fd, wall, error, error_size);
  if (close(fd) != 0 && written) {
    say_failed(error, error_size, "close", errno);
    written = false;
  }
  if (!written || !put_in_place(temp, target, error, error_size)) {
    unlink(temp);
    return false;
  }
  return true;
}

}  // namespace wall_lock
