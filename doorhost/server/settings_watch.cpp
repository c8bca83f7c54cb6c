// The copy is written to a temporary file beside it and renamed into place, so that a visit
// starting meanwhile reads the old settings or the new ones, never half of either.

#include "doorhost/server/settings_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorhost/settings/settings_source.h"
#include "doorhost/settings/settings_warnings.h"

namespace settings_watch {
namespace {

constexpr size_t message_limit = 2 * path_limit;

struct Stamp {
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
};

struct Watch {
  char original[path_limit] = {};
  char copy[path_limit] = {};
  Stamp seen;  // of the original when it was last looked at
  char message[message_limit] = {};
};

Watch watch;

Stamp stamp_of(const char* path) {
  Stamp stamp;
  struct stat info {};
  if (stat(path, &info) == 0) {
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
  }
  return stamp;
}

bool same(const Stamp& a, const Stamp& b) {
  return a.inode == b.inode && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

// The original's bytes into the copy's place; false with a message.
bool copy_original(char* error, size_t error_size) {
  static char bytes[settings_source::file_limit + 1];
  int in = open(watch.original, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  ssize_t length = in >= 0 ? read(in, bytes, sizeof bytes) : -1;
  int read_error = errno;
  if (in >= 0) close(in);
  if (length < 0 || static_cast<size_t>(length) > settings_source::file_limit) {
    std::snprintf(error, error_size, "cannot read the settings file %s: %s", watch.original,
                  length < 0 ? std::strerror(read_error) : "too large");
    return false;
  }
  char temp[path_limit + 16];
  std::snprintf(temp, sizeof temp, "%s.tmp", watch.copy);
  int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = out >= 0 && write(out, bytes, static_cast<size_t>(length)) == length;
  if (out >= 0 && close(out) != 0) written = false;
  if (!written || rename(temp, watch.copy) != 0) {
    std::snprintf(error, error_size, "cannot keep a copy of the settings in %s: %s", watch.copy,
                  std::strerror(errno));
    unlink(temp);
    return false;
  }
  return true;
}

// What the door will use badly in the new settings, as at the server's start.
void warn_of(LogLine log) {
  static settings_warnings::Found found;
  settings_warnings::look(watch.original, found);
  for (int i = 0; i < found.count; ++i) {
    settings_warnings::describe(watch.original, found.warnings[i], watch.message,
                                sizeof watch.message);
    log("warning: %s", watch.message);
  }
}

}  // namespace

bool start(const char* original, const char* run_dir, char* error, size_t error_size) {
  watch = Watch{};
  int made = std::snprintf(watch.copy, sizeof watch.copy, "%s/settings-%ld.ini", run_dir,
                           static_cast<long>(getpid()));
  if (made < 0 || static_cast<size_t>(made) >= sizeof watch.copy ||
      std::strlen(original) >= sizeof watch.original) {
    std::snprintf(error, error_size, "the settings or run directory path is too long");
    return false;
  }
  std::snprintf(watch.original, sizeof watch.original, "%s", original);
  watch.seen = stamp_of(original);
  return copy_original(error, error_size);
}

const char* good_path() {
  return watch.copy;
}

bool look(LogLine log) {
  if (watch.copy[0] == '\0') return false;
  Stamp now = stamp_of(watch.original);
  if (same(now, watch.seen)) return false;
  watch.seen = now;
  if (!settings_source::check(watch.original, watch.message, sizeof watch.message) ||
      !copy_original(watch.message, sizeof watch.message)) {
    log("the settings changed but are refused: %s; callers keep the last good settings",
        watch.message);
    return true;
  }
  log("the settings file %s changed and was read again", watch.original);
  warn_of(log);
  return true;
}

void finish() {
  if (watch.copy[0] != '\0') unlink(watch.copy);
  watch = Watch{};
}

}  // namespace settings_watch
