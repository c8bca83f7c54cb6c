// The lines of DOOR32.SYS: 1 comm type, 2 handle, 3 baud, 4 BBS, 5 user record, 6 real name,
// 7 alias, 8 security, 9 minutes left, 10 emulation, 11 node. Only 1 is required, and 2 for a
// telnet caller; the others are taken when they are there and can be read.

#include "doorhost/bbs/door32_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace door32_file {
namespace {

constexpr int line_count = 11;
constexpr size_t line_limit = 256;
constexpr char file_name[] = "door32.sys";

struct Lines {
  char text[line_count][line_limit] = {};
  bool present[line_count] = {};
};

// Splits the text into its first lines, without line ends and surrounding blanks.
bool split(const char* text, size_t length, Lines& lines, char* error, size_t error_size) {
  size_t at = 0;
  for (int n = 0; n < line_count && at < length; ++n) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t from = at, to = end;
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == '\r' || text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    if (std::memchr(text + from, '\0', to - from) != nullptr) {
      std::snprintf(error, error_size, "DOOR32.SYS line %d holds a NUL byte: not a text file",
                    n + 1);
      return false;
    }
    // A longer line is no drop file's: cut short, a number on it would be misread.
    if (to - from > line_limit - 1) {
      std::snprintf(error, error_size,
                    "DOOR32.SYS line %d is longer than %zu characters: not a drop file", n + 1,
                    line_limit - 1);
      return false;
    }
    std::memcpy(lines.text[n], text + from, to - from);
    lines.text[n][to - from] = '\0';
    lines.present[n] = true;
    at = end + 1;
  }
  return true;
}

bool number(const Lines& lines, int n, long low, long high, const char* what, long& out,
            char* error, size_t error_size) {
  const char* text = lines.text[n - 1];
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (text[0] == '\0' || errno != 0 || *end != '\0' || value < low || value > high) {
    std::snprintf(error, error_size,
                  "DOOR32.SYS line %d (%s) is not a number from %ld to %ld: "
                  "\"%.40s\"",
                  n, what, low, high, text);
    return false;
  }
  out = value;
  return true;
}

// The entry of `dir` whose name equals `name` in any letter case.
bool find_in(const char* dir, const char* name, char* path, size_t path_size) {
  auto same_name = [](const char* entry, const void* what) {
    return strcasecmp(entry, static_cast<const char*>(what)) == 0;
  };
  return find_file_in(dir, same_name, name, path, path_size);
}

}  // namespace

void printable(char* out, size_t size, const char* text) {
  size_t length = 0;
  for (; *text != '\0' && length + 1 < size; ++text) {
    auto c = static_cast<unsigned char>(*text);
    if (c >= 0x20 && c != 0x7f) out[length++] = static_cast<char>(c);
  }
  out[length] = '\0';
}

bool is_dir(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool find_file_in(const char* dir, bool (*wanted)(const char* name, const void* what),
                  const void* what, char* path, size_t path_size) {
  DIR* listing = opendir(dir);
  if (listing == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(listing)) {
    if (!wanted(entry->d_name, what)) continue;
    std::snprintf(path, path_size, "%s/%s", dir, entry->d_name);
    if (!is_dir(path)) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

bool locate(const char* given, char* path, size_t path_size, char* error, size_t error_size) {
  if (given == nullptr || given[0] == '\0') {
    std::snprintf(error, error_size, "no DOOR32.SYS given");
    return false;
  }
  struct stat info {};
  if (stat(given, &info) == 0 && !S_ISDIR(info.st_mode)) {
    std::snprintf(path, path_size, "%s", given);
    return true;
  }
  if (stat(given, &info) == 0 && S_ISDIR(info.st_mode)) {
    if (find_in(given, file_name, path, path_size)) return true;
    std::snprintf(error, error_size, "no door32.sys (in any letter case) in the directory %s",
                  given);
    return false;
  }
  char dir[path_limit];
  std::snprintf(dir, sizeof dir, "%s", given);
  char* slash = std::strrchr(dir, '/');
  const char* name = given;
  if (slash != nullptr) {
    *slash = '\0';
    name = given + (slash - dir) + 1;
    if (dir[0] == '\0') std::snprintf(dir, sizeof dir, "/");
  } else {
    std::snprintf(dir, sizeof dir, ".");
  }
  if (name[0] != '\0' && find_in(dir, name, path, path_size)) return true;
  std::snprintf(error, error_size, "cannot find the drop file %s", given);
  return false;
}

bool parse(const char* text, size_t length, DropFile& out, char* error, size_t error_size) {
  out = DropFile{};
  // A Ctrl-Z ends a file written in DOS text mode: nothing behind it is read.
  const void* end_mark = length > 0 ? std::memchr(text, '\x1a', length) : nullptr;
  if (end_mark != nullptr) length = static_cast<size_t>(static_cast<const char*>(end_mark) - text);
  Lines lines;
  if (!split(text, length, lines, error, error_size)) return false;
  if (!lines.present[0] || lines.text[0][0] == '\0') {
    std::snprintf(error, error_size, "DOOR32.SYS is empty: line 1 must give the comm type");
    return false;
  }
  long value = 0;
  if (!number(lines, 1, 0, 2, "comm type: 0 local, 1 serial, 2 telnet", value, error, error_size))
    return false;
  out.comm = static_cast<Comm>(value);
  if (out.comm == Comm::telnet) {
    if (!lines.present[1]) {
      std::snprintf(error, error_size,
                    "DOOR32.SYS says telnet (line 1 is 2) but has no line 2 with the socket");
      return false;
    }
    // -1 is what a BBS writes that keeps the connection itself: refused later, with the way out.
    if (!number(lines, 2, -1, 65535, "socket descriptor", value, error, error_size)) return false;
    out.handle = static_cast<int>(value);
  } else if (out.comm == Comm::local && lines.present[1]) {
    // A local caller needs no handle, but WWIV on Linux writes its caller's socket there: kept
    // when it reads as one, else let go.
    char* end = nullptr;
    long handle = std::strtol(lines.text[1], &end, 10);
    if (end != lines.text[1] && *end == '\0' && handle >= 0 && handle <= 65535)
      out.handle = static_cast<int>(handle);
  }
  if (lines.present[3]) printable(out.bbs, sizeof out.bbs, lines.text[3]);
  if (lines.present[6]) printable(out.alias, sizeof out.alias, lines.text[6]);
  if (lines.present[8] && lines.text[8][0] != '\0') {
    if (!number(lines, 9, -100000, 100000, "minutes left", value, error, error_size)) return false;
    // -1 is the usual "not known"; any other negative count means no time left.
    out.minutes_left = value == -1             ? -1
                       : value < 0             ? 0
                       : value > minutes_limit ? minutes_limit
                                               : static_cast<int>(value);
  }
  // The emulation only informs the log: a value outside 0..4 is taken as not said.
  if (lines.present[9]) {
    char* end = nullptr;
    long emulation = std::strtol(lines.text[9], &end, 10);
    if (end != lines.text[9] && *end == '\0' && emulation >= 0 && emulation <= 4)
      out.emulation = static_cast<int>(emulation);
  }
  if (lines.present[10] && lines.text[10][0] != '\0') {
    if (!number(lines, 11, 0, 65535, "node number", value, error, error_size)) return false;
    out.node = static_cast<int>(value);
  }
  return true;
}

bool read_text(const char* path, const char* what, char* text, size_t& length, char* error,
               size_t error_size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot read the drop file %s: %s", path,
                  std::strerror(errno));
    return false;
  }
  length = 0;
  for (;;) {
    ssize_t got = read(fd, text + length, file_limit + 1 - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<size_t>(got);
    if (length == file_limit + 1) break;
  }
  close(fd);
  if (length > file_limit) {
    std::snprintf(error, error_size, "%s is larger than %zu bytes: not a %s", path, file_limit,
                  what);
    return false;
  }
  return true;
}

bool load(const char* given, DropFile& out, char* error, size_t error_size) {
  char path[path_limit];
  if (!locate(given, path, sizeof path, error, error_size)) return false;
  static char text[file_limit + 1];
  size_t length = 0;
  if (!read_text(path, "DOOR32.SYS", text, length, error, error_size)) return false;
  return parse(text, length, out, error, error_size);
}

}  // namespace door32_file
