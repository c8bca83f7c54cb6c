// Status files are "key value" lines; texts are kept to printable characters so that a file
// always stays one key per line and a listing never carries a caller's escape sequences.

#include "doorhost/server/node_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace node_status {
namespace {

constexpr size_t line_limit = 128;
constexpr char file_prefix[] = "node.";

struct Published {
  char path[path_limit] = {};
  char temp[path_limit] = {};
  Status status;
  bool active = false;
};

Published published;

void copy_text(char* out, size_t size, const char* text) {
  size_t length = 0;
  for (; text != nullptr && *text != '\0' && length + 1 < size; ++text) {
    auto c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c != 0x7f) out[length++] = static_cast<char>(c);
  }
  out[length] = '\0';
}

bool parse_number(const char* text, long long low, long long high, long long& out) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  out = value;
  return true;
}

bool parse_size(const char* text, Status& out) {
  int columns = 0, rows = 0;
  char extra = 0;
  if (std::sscanf(text, "%5dx%5d%c", &columns, &rows, &extra) != 2) return false;
  if (columns < 0 || rows < 0 || columns > 65535 || rows > 65535) return false;
  out.columns = columns;
  out.rows = rows;
  return true;
}

// One "key value" line; false when a known key has a value it cannot take.
bool take_line(const char* line, Status& out, bool& has_pid, bool& has_since) {
  const char* space = std::strchr(line, ' ');
  if (space == nullptr) return *line == '\0';
  size_t key_length = static_cast<size_t>(space - line);
  const char* value = space + 1;
  auto is = [&](const char* key) {
    return std::strlen(key) == key_length && std::memcmp(key, line, key_length) == 0;
  };
  long long number = 0;
  if (is("node")) {
    if (!parse_number(value, 0, 65535, number)) return false;
    out.node = static_cast<int>(number);
  } else if (is("pid")) {
    if (!parse_number(value, 1, 4194304, number)) return false;
    out.pid = static_cast<long>(number);
    has_pid = true;
  } else if (is("since")) {
    if (!parse_number(value, 0, 253402300799LL, number)) return false;
    out.since = number;
    has_since = true;
  } else if (is("peer")) {
    copy_text(out.peer, sizeof out.peer, value);
  } else if (is("door")) {
    copy_text(out.door, sizeof out.door, value);
  } else if (is("user")) {
    copy_text(out.user, sizeof out.user, value);
  } else if (is("terminal")) {
    copy_text(out.terminal, sizeof out.terminal, value);
  } else if (is("size")) {
    if (!parse_size(value, out)) return false;
  }
  return true;
}

bool write_file(const Published& file) {
  char text[file_limit];
  size_t length = format(file.status, text, sizeof text);
  int fd = open(file.temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, text, length) == static_cast<ssize_t>(length);
  written = close(fd) == 0 && written;
  if (!written || rename(file.temp, file.path) != 0) {
    unlink(file.temp);
    return false;
  }
  return true;
}

bool alive(long pid) {
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool make_private_dir(const char* path, char* error, size_t error_size) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) {
    std::snprintf(error, error_size, "cannot create the run directory %s: %s", path,
                  std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (lstat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::snprintf(error, error_size, "the run directory %s is not a directory", path);
    return false;
  }
  if (info.st_uid != getuid()) {
    std::snprintf(error, error_size, "the run directory %s belongs to another user", path);
    return false;
  }
  if (access(path, W_OK | X_OK) != 0) {
    std::snprintf(error, error_size, "cannot write in the run directory %s", path);
    return false;
  }
  return true;
}

}  // namespace

bool run_dir_path(const char* given, char* out, size_t out_size) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  int length = 0;
  if (given != nullptr && given[0] != '\0') {
    length = std::snprintf(out, out_size, "%s", given);
  } else if (xdg != nullptr && xdg[0] == '/') {
    length = std::snprintf(out, out_size, "%s/zvkline", xdg);
  } else {
    length = std::snprintf(out, out_size, "/tmp/zvkline-%u", static_cast<unsigned>(getuid()));
  }
  if (length <= 0 || static_cast<size_t>(length) >= out_size - 32) return false;
  while (length > 1 && out[length - 1] == '/') out[--length] = '\0';
  return true;
}

bool prepare_run_dir(const char* given, char* out, size_t out_size, char* error,
                     size_t error_size) {
  if (!run_dir_path(given, out, out_size)) {
    std::snprintf(error, error_size, "the run directory's path is too long");
    return false;
  }
  return make_private_dir(out, error, error_size);
}

size_t format(const Status& status, char* out, size_t size) {
  int length = std::snprintf(out, size, "node %d\npid %ld\nsince %lld\n", status.node, status.pid,
                             static_cast<long long>(status.since));
  auto add = [&](const char* key, const char* value) {
    if (value[0] == '\0' || length < 0 || static_cast<size_t>(length) >= size) return;
    char clean[line_limit];
    copy_text(clean, sizeof clean, value);
    length +=
        std::snprintf(out + length, size - static_cast<size_t>(length), "%s %s\n", key, clean);
  };
  add("peer", status.peer);
  add("door", status.door);
  add("user", status.user);
  add("terminal", status.terminal);
  if ((status.columns > 0 || status.rows > 0) && length >= 0 && static_cast<size_t>(length) < size)
    length += std::snprintf(out + length, size - static_cast<size_t>(length), "size %dx%d\n",
                            status.columns, status.rows);
  if (length < 0) return 0;
  return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

bool parse(const char* text, size_t length, Status& out) {
  out = Status{};
  if (length > file_limit) return false;
  bool has_pid = false, has_since = false;
  char line[line_limit];
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t line_length = end - at;
    if (line_length >= sizeof line) return false;
    std::memcpy(line, text + at, line_length);
    line[line_length] = '\0';
    if (std::memchr(line, '\0', line_length) != nullptr) return false;
    if (!take_line(line, out, has_pid, has_since)) return false;
    at = end + 1;
  }
  return has_pid && has_since;
}

bool publish(const char* run_dir, const Status& status, char* error, size_t error_size) {
  published = Published{};
  published.status = status;
  std::snprintf(published.path, sizeof published.path, "%s/%s%ld", run_dir, file_prefix,
                status.pid);
  std::snprintf(published.temp, sizeof published.temp, "%s/.%s%ld.tmp", run_dir, file_prefix,
                status.pid);
  if (!write_file(published)) {
    std::snprintf(error, error_size, "cannot write the node status in %s: %s", run_dir,
                  std::strerror(errno));
    published = Published{};
    return false;
  }
  published.active = true;
  return true;
}

void update_door(const char* name) {
  if (!published.active) return;
  copy_text(published.status.door, sizeof published.status.door, name);
  if (!write_file(published))
    std::fprintf(stderr, "doorhost: cannot update the node status %s: %s\n", published.path,
                 std::strerror(errno));
}

void update_terminal(const char* type, int columns, int rows) {
  if (!published.active) return;
  copy_text(published.status.terminal, sizeof published.status.terminal, type);
  published.status.columns = columns;
  published.status.rows = rows;
  if (!write_file(published))
    std::fprintf(stderr, "doorhost: cannot update the node status %s: %s\n", published.path,
                 std::strerror(errno));
}

void withdraw() {
  if (!published.active) return;
  published.active = false;
  unlink(published.path);
}

void withdraw_on_signal() {
  if (published.active) unlink(published.path);
}

const caller_status::Keeper keeper = {publish, update_door, update_terminal, withdraw,
                                      withdraw_on_signal};

void withdraw_pid(const char* run_dir, long pid) {
  char path[path_limit];
  std::snprintf(path, sizeof path, "%s/%s%ld", run_dir, file_prefix, pid);
  unlink(path);
}

int read_all(const char* run_dir, Status* out, int limit, Unread* unread) {
  Unread missed;
  DIR* dir = opendir(run_dir);
  if (dir == nullptr) {
    if (errno != ENOENT) missed.directory_errno = errno;
    if (unread != nullptr) *unread = missed;
    return 0;
  }
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (count == limit) break;
    if (std::strncmp(entry->d_name, file_prefix, sizeof file_prefix - 1) != 0) continue;
    char path[path_limit];
    std::snprintf(path, sizeof path, "%s/%s", run_dir, entry->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      if (errno == EACCES || errno == EPERM) ++missed.files;
      continue;
    }
    char text[file_limit + 1];
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 0 || static_cast<size_t>(got) > file_limit) continue;
    Status status;
    if (!parse(text, static_cast<size_t>(got), status) || !alive(status.pid)) continue;
    out[count++] = status;
  }
  closedir(dir);
  if (unread != nullptr) *unread = missed;
  std::sort(out, out + count, [](const Status& a, const Status& b) {
    return a.node != b.node ? a.node < b.node : a.since < b.since;
  });
  return count;
}

}  // namespace node_status
