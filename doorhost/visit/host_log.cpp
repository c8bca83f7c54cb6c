// The log's one record: where lines go besides stderr. A log file is opened for appending, so
// that node processes forked from the server write whole lines into it beside each other; each
// line goes out in one write, into the file that has the log's name at that moment.

#include "doorhost/visit/host_log.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace host_log {
namespace {

constexpr const char* syslog_ident = "doorhost";
constexpr mode_t file_mode = 0640;
constexpr size_t stamp_limit = 32;

struct Log {
  Target target = Target::none;
  int fd = -1;
  char path[path_limit] = {};
  int node = 0;  // a server's node: its stderr lines carry the number
  char node_tag[24] = {};
};

// The line that stdio's stderr of a node is putting together.
struct NodeStderr {
  char line[line_limit] = {};
  size_t length = 0;
};

NodeStderr node_stderr;

Log log;

// The length of the well-formed UTF-8 character at `text`, 0 when there is none.
size_t utf8_length(const unsigned char* text) {
  unsigned char lead = text[0];
  size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (lead >= 0xf8 || length == 0) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xc0) != 0x80) return 0;
  }
  return length;
}

bool is_utf8(const char* text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != '\0') {
    if (*at < 0x80) {
      ++at;
      continue;
    }
    size_t length = utf8_length(at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// One code page 437 byte as UTF-8 through iconv; '?' when iconv cannot.
size_t cp437_to_utf8(unsigned char byte, char* out, size_t room) {
  static iconv_t convert = iconv_open("UTF-8", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1) || room < 4) return 0;
  char in[1] = {static_cast<char>(byte)};
  char* in_at = in;
  size_t in_left = 1;
  char* out_at = out;
  size_t out_left = room;
  iconv(convert, nullptr, nullptr, nullptr, nullptr);
  if (iconv(convert, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) return 0;
  return room - out_left;
}

void stamp(char (&out)[stamp_limit]) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &parts);
}

void write_whole(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes += done;
    length -= static_cast<size_t>(done);
  }
}

int open_file(const char* path);

// A log file that logrotate moved away is opened again under its name before the next line:
// processes that never see the server's SIGHUP (its nodes, the web process) follow it too.
void follow_rename() {
  struct stat named {
  }, open_now{};
  if (fstat(log.fd, &open_now) != 0) return;
  if (stat(log.path, &named) == 0 && named.st_dev == open_now.st_dev &&
      named.st_ino == open_now.st_ino)
    return;
  int fd = open_file(log.path);
  if (fd < 0) return;  // writes on to the moved file rather than losing the line
  close(log.fd);
  log.fd = fd;
}

// "node N: " before a node's text, unless the text already begins with the node.
const char* node_tag_for(const char* text) {
  if (log.node == 0) return "";
  size_t length = std::strlen(log.node_tag) - 2;  // "node N"
  if (std::strncmp(text, log.node_tag, length) == 0 && (text[length] == ' ' || text[length] == ':'))
    return "";
  return log.node_tag;
}

using Whole = char[line_limit + stamp_limit + 2];

// A cleaned text as one line of the log: the time, a node's tag, the text, the line end. Gives
// the line's length.
size_t stamped(const char* text, Whole& whole) {
  char when[stamp_limit];
  stamp(when);
  int length = std::snprintf(whole, sizeof whole, "%s %s%s\n", when, node_tag_for(text), text);
  if (length < 0) return 0;
  return static_cast<size_t>(length) < sizeof whole ? static_cast<size_t>(length)
                                                    : sizeof whole - 1;
}

void emit(bool to_stderr, const char* format, va_list values) {
  char raw[line_limit];
  std::vsnprintf(raw, sizeof raw, format, values);
  char text[line_limit];
  clean(raw, text, sizeof text);
  Whole whole;
  size_t size = stamped(text, whole);
  if (size == 0) return;
  // The log first: once a line shows on stderr, it is in the log too.
  if (log.target == Target::file && log.fd >= 0) {
    follow_rename();
    write_whole(log.fd, whole, size);
  }
  if (log.target == Target::syslog) syslog(LOG_NOTICE, "%s", text);
  if (to_stderr) {
    std::fflush(stderr);
    write_whole(STDERR_FILENO, whole, size);
  }
}

int open_file(const char* path) {
  return ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, file_mode);
}

// A node's own line on stderr, whole: the time and the node in front, "doorhost: " dropped.
void write_node_line(const char* text, size_t length) {
  constexpr char program[] = "doorhost: ";
  if (length >= sizeof program - 1 && std::memcmp(text, program, sizeof program - 1) == 0) {
    text += sizeof program - 1;
    length -= sizeof program - 1;
  }
  char line[line_limit];
  std::snprintf(line, sizeof line, "%.*s", static_cast<int>(length), text);
  char cleaned[line_limit];
  clean(line, cleaned, sizeof cleaned);
  Whole whole;
  write_whole(STDERR_FILENO, whole, stamped(cleaned, whole));
}

// stdio's stderr of a node: bytes gathered into lines, each line out whole.
ssize_t node_stderr_write(void*, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n' || node_stderr.length + 1 == sizeof node_stderr.line) {
      write_node_line(node_stderr.line, node_stderr.length);
      node_stderr.length = 0;
      if (bytes[i] == '\n') continue;
    }
    node_stderr.line[node_stderr.length++] = bytes[i];
  }
  return static_cast<ssize_t>(size);
}

int node_stderr_close(void*) {
  if (node_stderr.length > 0) write_node_line(node_stderr.line, node_stderr.length);
  node_stderr.length = 0;
  return 0;
}

}  // namespace

void tag_node(int number) {
  log.node = number;
  std::snprintf(log.node_tag, sizeof log.node_tag, "node %d: ", number);
  static bool replaced = false;
  if (replaced) return;
  cookie_io_functions_t calls{};
  calls.write = node_stderr_write;
  calls.close = node_stderr_close;
  FILE* lines = fopencookie(nullptr, "w", calls);
  if (lines == nullptr) return;  // stderr stays as it is: untagged lines, none lost
  setvbuf(lines, nullptr, _IONBF, 0);
  std::fflush(stderr);
  stderr = lines;
  replaced = true;
}

bool open(const char* destination, char* error, size_t error_size) {
  reset();
  if (destination == nullptr || destination[0] == '\0') return true;
  if (std::strcmp(destination, syslog_name) == 0) {
    openlog(syslog_ident, LOG_PID | LOG_NDELAY, LOG_DAEMON);
    log.target = Target::syslog;
    return true;
  }
  if (std::strlen(destination) >= sizeof log.path) {
    std::snprintf(error, error_size, "--log: the path is too long");
    return false;
  }
  int fd = open_file(destination);
  if (fd < 0) {
    std::snprintf(error, error_size,
                  "--log %s: cannot open the log file for appending: %s (give a file in a "
                  "directory this user can write, or --log syslog)",
                  destination, std::strerror(errno));
    return false;
  }
  log.fd = fd;
  log.target = Target::file;
  std::snprintf(log.path, sizeof log.path, "%s", destination);
  return true;
}

bool reopen(char* error, size_t error_size) {
  if (log.target != Target::file) return true;
  int fd = open_file(log.path);
  if (fd < 0) {
    std::snprintf(error, error_size,
                  "cannot open the log file %s again: %s; writing on to the old one", log.path,
                  std::strerror(errno));
    return false;
  }
  close(log.fd);
  log.fd = fd;
  return true;
}

Target target() {
  return log.target;
}

void line(const char* format, ...) {
  va_list values;
  va_start(values, format);
  emit(true, format, values);
  va_end(values);
}

void to_log_only(const char* format, ...) {
  va_list values;
  va_start(values, format);
  emit(false, format, values);
  va_end(values);
}

size_t clean(const char* text, char* out, size_t out_size) {
  if (out_size == 0) return 0;
  bool utf8 = is_utf8(text);
  size_t length = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != '\0' && length + 1 < out_size) {
    unsigned char byte = *at;
    if (byte < 0x20 || byte == 0x7f) {
      out[length++] = '?';
      ++at;
    } else if (byte < 0x80) {
      out[length++] = static_cast<char>(byte);
      ++at;
    } else if (utf8) {
      size_t size = utf8_length(at);
      if (length + size + 1 > out_size) break;
      std::memcpy(out + length, at, size);
      length += size;
      at += size;
    } else {
      char glyph[4];
      size_t made = cp437_to_utf8(byte, glyph, sizeof glyph);
      if (made == 0) {
        glyph[0] = '?';
        made = 1;
      }
      if (length + made + 1 > out_size) break;
      std::memcpy(out + length, glyph, made);
      length += made;
      ++at;
    }
  }
  out[length] = '\0';
  return length;
}

void reset() {
  if (log.fd >= 0) close(log.fd);
  if (log.target == Target::syslog) closelog();
  log = Log{};
}

}  // namespace host_log
