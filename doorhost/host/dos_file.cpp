// DOS text-mode files: "r" turns CR LF into LF and ends at Ctrl-Z, "w" turns LF into CR LF and
// writes into a temporary file beside the target that is flushed to disk and renamed over the
// target at close. A "w" handle that fails, or that is still open when the visit ends, leaves the
// target untouched and is reported. Neither mode follows a symbolic link.

#include "doorhost/host/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorhost/host/host_ops.h"

namespace dos_file {
namespace {

constexpr size_t format_limit = 4096;  // longest text one fprintf_op call writes
constexpr size_t reason_limit = 256;
constexpr size_t failure_limit = path_limit + 2 * reason_limit;
constexpr int dos_end_of_file = 0x1A;  // Ctrl-Z: a DOS text-mode read ends here
constexpr int temp_name_attempts = 100;
constexpr const char* temp_suffix = ".tmp";

enum class Mode { closed, read, write };

struct DosFile {
  Mode mode = Mode::closed;
  FILE* stream = nullptr;  // "r"
  int fd = -1;             // "w": the temporary file
  bool at_end = false;     // "r": a read met the end
  bool failed = false;     // "w": a write failed; the target is kept
  int error = 0;           // "w": errno of that failure
  // "w": set once `temp` holds a complete name whose file may exist, from before open() until
  // the file is renamed or removed; the signal path removes the file while it is set.
  volatile sig_atomic_t temp_named = 0;
  char target[path_limit] = {};
  char temp[path_limit] = {};
};

struct FileTable {
  DosFile files[open_file_limit];
  unsigned temp_counter = 0;
  char failure[failure_limit] = {};
};

FileTable table;
Keeper keeper;  // stays through reset()

bool replace_target(const char* target, const char* temp, char* reason, size_t reason_size) {
  if (keeper.replace != nullptr) return keeper.replace(target, temp, reason, reason_size);
  if (rename(temp, target) == 0) return true;
  std::snprintf(reason, reason_size, "%s", std::strerror(errno));
  return false;
}

// Clears a handle; the signal path stops looking at its name before the name goes.
void forget(DosFile& file) {
  file.temp_named = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file = DosFile{};
}

DosFile* as_file(void* handle) {
  for (DosFile& file : table.files) {
    if (&file == handle && file.mode != Mode::closed) return &file;
  }
  return nullptr;
}

DosFile* free_file() {
  for (DosFile& file : table.files) {
    if (file.mode == Mode::closed) return &file;
  }
  return nullptr;
}

// The door's path with every backslash turned into this system's separator.
bool host_path(const char* dos_path, char* out) {
  size_t length = std::strlen(dos_path);
  if (length == 0 || length >= path_limit) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = dos_path[i] == '\\' ? '/' : dos_path[i];
  return true;
}

FailureHook failure_hook = nullptr;

void tell_failure() {
  if (failure_hook != nullptr) failure_hook(table.failure);
}

void set_failure(const DosFile& file, const char* reason) {
  if (reason == nullptr) reason = std::strerror(file.error);
  std::snprintf(table.failure, sizeof table.failure, "could not save %s (kept as it was): %s",
                file.target, reason);
  tell_failure();
}

bool write_all(int fd, const char* bytes, size_t length, int& error) {
  while (length > 0) {
    ssize_t done = write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

// The directory part of `path` into `dir`; the file name part of `path` as the result.
const char* split_path(const char* path, char (&dir)[path_limit]) {
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::snprintf(dir, sizeof dir, ".");
    return path;
  }
  const char* name = path + (slash - dir) + 1;
  if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  return name;
}

// A target that cannot be read counts as missing for the door, which then makes a new one; the
// keeper sees that no such new file replaces one that is there.
void* open_read(DosFile& file) {
  int fd = open(file.target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(fd);
    fd = -1;
  }
  file.stream = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (file.stream == nullptr) {
    if (fd >= 0) close(fd);
    if (keeper.found_missing != nullptr) keeper.found_missing(file.target);
    return nullptr;
  }
  if (keeper.served != nullptr) keeper.served(file.target, file.stream);
  file.mode = Mode::read;
  return &file;
}

// The target must be missing or a regular file; a link is never written through, so that no
// file outside the data directory can be replaced.
void* open_write(DosFile& file) {
  struct stat info {};
  bool exists = lstat(file.target, &info) == 0;
  if (exists && S_ISLNK(info.st_mode)) {
    set_failure(file, "it is a symbolic link");
    return nullptr;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    set_failure(file, "it is not a regular file");
    return nullptr;
  }
  file.mode = Mode::write;
  for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
    file.temp_named = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int length = std::snprintf(file.temp, sizeof file.temp, "%s.%ld-%u%s", file.target,
                               static_cast<long>(getpid()), ++table.temp_counter, temp_suffix);
    if (length < 0 || static_cast<size_t>(length) >= sizeof file.temp) {
      file.error = ENAMETOOLONG;
      break;
    }
    // Marked before the file comes into being: a signal in the middle of open() still finds it.
    file.temp_named = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.fd = open(file.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    file.error = file.fd < 0 ? errno : 0;
    if (file.fd >= 0 || file.error != EEXIST) break;
  }
  if (file.fd < 0) {
    set_failure(file, nullptr);
    forget(file);
    return nullptr;
  }
  if (exists) fchmod(file.fd, info.st_mode & 07777);
  fit_to_dir(file.fd, file.target);
  return &file;
}

void discard(DosFile& file) {
  if (file.fd >= 0) close(file.fd);
  unlink(file.temp);
  forget(file);
}

// Flushes the temporary file to disk and has the keeper put it in the target's place; on any
// failure the temporary file goes and the target stays as it was.
void commit(DosFile& file) {
  if (!file.failed && fsync(file.fd) != 0) file.failed = true, file.error = errno;
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0 && !file.failed) file.failed = true, file.error = errno;
  char reason[reason_limit];
  if (file.failed) {
    set_failure(file, nullptr);
  } else if (!replace_target(file.target, file.temp, reason, sizeof reason)) {
    file.failed = true;
    set_failure(file, reason);
  }
  if (file.failed) unlink(file.temp);
  forget(file);
}

// Whether `name` is one of the temporary files of `base` ("BASE.PID-N.tmp"); its process id.
bool temp_of(const char* name, const char* base, long& pid) {
  size_t base_length = std::strlen(base);
  if (std::strncmp(name, base, base_length) != 0 || name[base_length] != '.') return false;
  const char* at = name + base_length + 1;
  char* end = nullptr;
  if (*at < '0' || *at > '9') return false;
  pid = std::strtol(at, &end, 10);
  if (*end != '-' || end[1] < '0' || end[1] > '9') return false;
  std::strtoul(end + 1, &end, 10);
  return std::strcmp(end, temp_suffix) == 0 && pid > 0;
}

bool process_gone(long pid) {
  return pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 &&
         errno == ESRCH;
}

}  // namespace

void remove_stale_temps(const char* target) {
  char dir[path_limit];
  const char* base = split_path(target, dir);
  DIR* listing = opendir(dir);
  if (listing == nullptr) return;
  int dir_fd = dirfd(listing);
  while (dirent* entry = readdir(listing)) {
    long pid = 0;
    if (temp_of(entry->d_name, base, pid) && process_gone(pid)) unlinkat(dir_fd, entry->d_name, 0);
  }
  closedir(listing);
}

void on_failure(FailureHook hook) {
  failure_hook = hook;
}

bool check_target(const char* path, char* error, size_t error_size) {
  struct stat info {};
  if (lstat(path, &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      std::snprintf(error, error_size,
                    "the wall file %s is a symbolic link; the wall must be a regular file in the "
                    "data directory",
                    path);
      return false;
    }
    if (!S_ISREG(info.st_mode) || access(path, R_OK) != 0) {
      std::snprintf(error, error_size,
                    "the wall file %s is there but cannot be read; the visit would lose it", path);
      return false;
    }
  }
  remove_stale_temps(path);
  return true;
}

void install_keeper(const Keeper& installed) {
  keeper = installed;
}

const char* write_failure() {
  return table.failure;
}

void reset() {
  host_ops::end_visit();
  if (keeper.reset != nullptr) keeper.reset();
  table = FileTable{};
}

namespace {

// Whom a file just made in `path`'s directory is given to: for root in another user's directory,
// that user and the directory's group; in a group-writable directory, its group (-1: as it is).
// False when nothing is to change.
bool owner_for(const char* path, uid_t& uid, gid_t& gid, bool& group_writes) {
  char dir[path_limit];
  split_path(path, dir);
  struct stat dir_info {};
  if (stat(dir, &dir_info) != 0) return false;
  uid = static_cast<uid_t>(-1);
  gid = static_cast<gid_t>(-1);
  if (geteuid() == 0 && dir_info.st_uid != 0) {
    uid = dir_info.st_uid;
    gid = dir_info.st_gid;
  }
  group_writes = (dir_info.st_mode & S_IWGRP) != 0;
  if (group_writes) gid = dir_info.st_gid;
  return uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
}

bool owned_as(const struct stat& info, uid_t uid, gid_t gid) {
  return (uid == static_cast<uid_t>(-1) || info.st_uid == uid) &&
         (gid == static_cast<gid_t>(-1) || info.st_gid == gid);
}

mode_t shared_mode(const struct stat& info, bool group_writes) {
  mode_t mode = info.st_mode & 07777;
  return group_writes ? mode | S_IRGRP | S_IWGRP : mode;
}

}  // namespace

void fit_to_dir(int fd, const char* path) {
  uid_t uid;
  gid_t gid;
  bool group_writes = false;
  struct stat info {};
  if (!owner_for(path, uid, gid, group_writes) || fstat(fd, &info) != 0) return;
  // A user outside the directory's group keeps the file his own.
  if (!owned_as(info, uid, gid) && fchown(fd, uid, gid) != 0) return;
  if (shared_mode(info, group_writes) != (info.st_mode & 07777))
    fchmod(fd, shared_mode(info, group_writes));
}

// By name, never by opening it: closing a descriptor of a file that SQLite holds open would
// drop SQLite's locks on it.
void fit_to_dir(const char* path) {
  uid_t uid;
  gid_t gid;
  bool group_writes = false;
  struct stat info {};
  if (!owner_for(path, uid, gid, group_writes) || lstat(path, &info) != 0 || !S_ISREG(info.st_mode))
    return;
  if (!owned_as(info, uid, gid) && lchown(path, uid, gid) != 0) return;
  if (shared_mode(info, group_writes) != (info.st_mode & 07777))
    chmod(path, shared_mode(info, group_writes));
}

void discard_writes_on_signal() {
  for (DosFile& file : table.files) {
    if (file.temp_named != 0) unlink(file.temp);
  }
}

}  // namespace dos_file

namespace host_ops {

using namespace dos_file;

void* fopen_op(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  bool reading = std::strcmp(mode, "r") == 0;
  if (!reading && std::strcmp(mode, "w") != 0) return nullptr;
  DosFile* file = free_file();
  if (file == nullptr) {
    if (!reading)
      std::snprintf(table.failure, sizeof table.failure,
                    "could not save %s: the door holds too many files open", path);
    if (!reading) tell_failure();
    return nullptr;
  }
  forget(*file);
  if (!host_path(path, file->target)) {
    if (!reading)
      std::snprintf(table.failure, sizeof table.failure, "could not save %s: not a usable path",
                    path);
    if (!reading) tell_failure();
    return nullptr;
  }
  return reading ? open_read(*file) : open_write(*file);
}

void fclose_op(void* handle) {
  DosFile* file = as_file(handle);
  if (file == nullptr) return;
  if (file->mode == Mode::read) {
    std::fclose(file->stream);
    forget(*file);
  } else {
    commit(*file);
  }
}

int16_t fgetc_op(void* handle) {
  DosFile* file = as_file(handle);
  if (file == nullptr || file->mode != Mode::read) return -1;
  if (file->at_end) return -1;
  int c = std::getc(file->stream);
  if (c == '\r') {
    int next = std::getc(file->stream);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file->stream);
  }
  if (c == EOF || c == dos_end_of_file) {
    file->at_end = true;
    return -1;
  }
  return static_cast<int16_t>(c);
}

int16_t feof_op(void* handle) {
  DosFile* file = as_file(handle);
  if (file == nullptr) return 1;
  return file->at_end ? 1 : 0;
}

int16_t fprintf_op(void* handle, const char* format, ...) {
  DosFile* file = as_file(handle);
  if (file == nullptr || file->mode != Mode::write) return -1;
  char text[format_limit];
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
    // A cut line would be a torn wall; refuse the whole file instead.
    file->failed = true;
    file->error = EOVERFLOW;
    return -1;
  }
  char dos_text[2 * format_limit];
  size_t out = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\n') dos_text[out++] = '\r';
    dos_text[out++] = text[i];
  }
  if (!file->failed && !write_all(file->fd, dos_text, out, file->error)) file->failed = true;
  return file->failed ? -1 : static_cast<int16_t>(length);
}

void end_visit() {
  for (DosFile& file : table.files) {
    if (file.mode == Mode::read) {
      std::fclose(file.stream);
      forget(file);
    } else if (file.mode == Mode::write) {
      set_failure(file, "the door did not close it");
      discard(file);
    }
  }
  if (keeper.end_visit != nullptr) keeper.end_visit();
}

}  // namespace host_ops
