// The *.MSG area: one file per message, N.msg, a 190-byte header (names, subject, date, the
// addresses and the attribute word, little-endian) and the text up to a zero byte. New messages
// take the next number above the highest one, and never 1, which a tosser keeps as its mark of
// what it has exported; each appears whole under its final name (written aside, then linked).
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr size_t header_size = 190;
constexpr size_t from_offset = 0, from_size = 36, to_offset = 36, to_size = 36;
constexpr size_t subject_offset = 72, subject_size = 72, date_offset = 144, date_size = 20;
constexpr size_t orig_node_offset = 168, orig_net_offset = 172, orig_zone_offset = 178;
constexpr size_t orig_point_offset = 182, attribute_offset = 186;
constexpr unsigned attribute_local = 0x0100;
constexpr unsigned long long first_own_number = 2;  // 1.msg is the tosser's highwater mark
constexpr int link_attempts = 1000;
constexpr int fresh_seconds = 10;  // a short file this young may still be being written
constexpr size_t file_limit = header_size + body_limit + 1;
static_assert(date_offset + date_size + 13 * 2 == header_size, "the stored message header");

constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct MsgFile {
  char data[file_limit + 1] = {};
  size_t size = 0;
};

MsgFile file;

void put16(char* at, unsigned value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>((value >> 8) & 0xFF);
}

unsigned get16(const char* at) {
  return static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8;
}

// A header field up to its first zero: writers leave stray bytes after it.
void field(const char* at, size_t size, char* out, size_t out_size) {
  const void* zero = std::memchr(at, '\0', size);
  copy_text(out, out_size, at,
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - at) : size);
}

// "01 Jan 86  02:34:56" (or SEAdog's "Mon  1 Jan 86 02:34") as seconds since 1970 on the
// writer's clock; 0 when it is neither.
long long parse_date(const char* text) {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {}, weekday[4] = {};
  struct tm when {};
  if (std::sscanf(text, "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) < 5 &&
      std::sscanf(text, "%3s %d %3s %d %d:%d", weekday, &day, month, &year, &hour, &minute) < 6)
    return 0;
  int m = 0;
  while (m < 12 && strcasecmp(month, months[m]) != 0) m++;
  if (m == 12 || day < 1 || day > 31 || year < 0 || year > 99 || hour > 23 || minute > 59 ||
      second > 60)
    return 0;
  when.tm_year = year < 80 ? year + 100 : year;
  when.tm_mon = m;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return static_cast<long long>(timegm(&when));
}

bool message_number(const char* name, unsigned long long& number) {
  size_t n = 0;
  while (name[n] >= '0' && name[n] <= '9') n++;
  if (n == 0 || n > 9 || strcasecmp(name + n, ".msg") != 0) return false;
  number = std::strtoull(name, nullptr, 10);
  return true;
}

bool area_directory(const Link& link, char* error, size_t error_size) {
  struct stat info {};
  if (stat(link.area, &info) != 0) {
    std::snprintf(error, error_size, "%s: cannot open the *.MSG area: %s (from %s)", link.area,
                  std::strerror(errno), link.file);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    std::snprintf(error, error_size, "%s: the *.MSG area is not a directory (from %s)", link.area,
                  link.file);
    return false;
  }
  return true;
}

bool write_whole(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool msg_append(const Link& link, Message& message, char* error, size_t error_size) {
  if (!area_directory(link, error, error_size)) return false;
  file = MsgFile{};
  char* header = file.data;
  copy_text(header + from_offset, from_size, message.from, std::strlen(message.from));
  copy_text(header + to_offset, to_size, message.to, std::strlen(message.to));
  copy_text(header + subject_offset, subject_size, message.subject, std::strlen(message.subject));
  time_t written = static_cast<time_t>(message.written);
  struct tm when {};
  gmtime_r(&written, &when);
  std::snprintf(header + date_offset, date_size, "%02d %s %02d  %02d:%02d:%02d", when.tm_mday,
                months[when.tm_mon], when.tm_year % 100, when.tm_hour, when.tm_min, when.tm_sec);
  put16(header + orig_node_offset, static_cast<unsigned>(message.origin.node));
  put16(header + orig_net_offset, static_cast<unsigned>(message.origin.net));
  put16(header + orig_zone_offset, static_cast<unsigned>(message.origin.zone));
  put16(header + orig_point_offset, static_cast<unsigned>(message.origin.point));
  put16(header + attribute_offset, attribute_local);
  size_t size = header_size;
  char* body = file.data + header_size;
  size_t room = file_limit - header_size;
  int n = std::snprintf(body, room, "\x01MSGID: %s\r\x01PID: %s\r", message.msgid, message.pid);
  for (int i = 0; i < message.kludge_count && n > 0 && static_cast<size_t>(n) < room; i++)
    n += std::snprintf(body + n, room - n, "\x01%s\r", message.kludges[i]);
  if (n < 0 || static_cast<size_t>(n) + message.text_size + 1 > room) {
    std::snprintf(error, error_size, "%s: the message is too large to write", link.area);
    return false;
  }
  std::memcpy(body + n, message.text, message.text_size);
  size += static_cast<size_t>(n) + message.text_size;
  file.data[size++] = '\0';

  char temporary[path_limit + 64];
  std::snprintf(temporary, sizeof temporary, "%s/.zvkline-%ld.tmp", link.area,
                static_cast<long>(getpid()));
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot write into the *.MSG area: %s", link.area,
                  std::strerror(errno));
    return false;
  }
  bool written_whole = write_whole(fd, file.data, size) && fsync(fd) == 0;
  int saved = errno;
  close(fd);
  if (!written_whole) {
    unlink(temporary);
    std::snprintf(error, error_size, "%s: cannot write a message: %s", temporary,
                  std::strerror(saved));
    return false;
  }
  unsigned long long highest = first_own_number - 1;
  if (DIR* dir = opendir(link.area)) {
    while (dirent* entry = readdir(dir)) {
      unsigned long long number = 0;
      if (message_number(entry->d_name, number)) highest = std::max(highest, number);
    }
    closedir(dir);
  }
  char target[path_limit + 32] = {};
  for (int attempt = 0; attempt < link_attempts; attempt++) {
    std::snprintf(target, sizeof target, "%s/%llu.msg", link.area, highest + 1 + attempt);
    if (::link(temporary, target) == 0) {
      unlink(temporary);
      return true;
    }
    if (errno != EEXIST) break;
  }
  saved = errno;
  unlink(temporary);
  std::snprintf(error, error_size, "%s: cannot store the message: %s", target,
                std::strerror(saved));
  return false;
}

bool msg_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size) {
  DIR* dir = opendir(link.area);
  if (dir == nullptr) {
    std::snprintf(error, error_size, "%s: cannot read the *.MSG area: %s (from %s)", link.area,
                  std::strerror(errno), link.file);
    return false;
  }
  std::vector<unsigned long long> numbers;
  unsigned long long highest = 0;
  while (dirent* entry = readdir(dir)) {
    unsigned long long number = 0;
    if (!message_number(entry->d_name, number)) continue;
    highest = std::max(highest, number);
    numbers.push_back(number);
  }
  closedir(dir);
  // The tosser's maintenance renumbers an area from 1 (and a purge may empty it): with every
  // number below the position, the area is read from its start again, and the caller's MSGIDs
  // tell what it has seen.
  if (highest < position) position = 0;
  numbers.erase(std::remove_if(numbers.begin(), numbers.end(),
                               [&](unsigned long long n) { return n <= position; }),
                numbers.end());
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  char problem[problem_limit];
  for (unsigned long long number : numbers) {
    char path[path_limit + 32];
    std::snprintf(path, sizeof path, "%s/%llu.msg", link.area, number);
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      std::snprintf(path, sizeof path, "%s/%llu.MSG", link.area, number);
      fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
      if (errno != ENOENT) {  // gone since the listing: nothing to read
        std::snprintf(problem, sizeof problem, "%s: cannot read the message: %s; skipped", path,
                      std::strerror(errno));
        on_problem(problem, context);
      }
      position = number;
      continue;
    }
    struct stat info {};
    const char* wrong = nullptr;
    file = MsgFile{};
    if (fstat(fd, &info) != 0) {
      wrong = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
      wrong = "not a regular file";
    } else if (info.st_size < static_cast<off_t>(header_size)) {
      if (time(nullptr) - info.st_mtime < fresh_seconds) {
        close(fd);  // still being written: read it next time
        break;
      }
      std::snprintf(problem, sizeof problem,
                    "%s: %lld bytes, shorter than the 190-byte header of a message; skipped", path,
                    static_cast<long long>(info.st_size));
    } else if (info.st_size > static_cast<off_t>(file_limit)) {
      std::snprintf(problem, sizeof problem,
                    "%s: %lld bytes, over the limit of %zu bytes for a message; skipped", path,
                    static_cast<long long>(info.st_size), file_limit);
    } else {
      while (file.size < file_limit) {
        ssize_t got = read(fd, file.data + file.size, file_limit - file.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) wrong = std::strerror(errno);
        if (got <= 0) break;
        file.size += static_cast<size_t>(got);
      }
      if (wrong == nullptr && file.size < header_size) wrong = "it shrank while being read";
    }
    close(fd);
    bool fresh = time(nullptr) - info.st_mtime < fresh_seconds;
    if (wrong == nullptr && fresh && file.size > header_size &&
        std::memchr(file.data + header_size, '\0', file.size - header_size) == nullptr)
      break;  // no end of text yet: a tosser may be writing it; read it next time
    position = number;
    if (wrong != nullptr) {
      std::snprintf(problem, sizeof problem, "%s: cannot read the message: %s; skipped", path,
                    wrong);
      on_problem(problem, context);
      continue;
    }
    if (file.size < header_size) {
      on_problem(problem, context);
      continue;
    }
    Message message;
    field(file.data + from_offset, from_size, message.from, sizeof message.from);
    field(file.data + to_offset, to_size, message.to, sizeof message.to);
    field(file.data + subject_offset, subject_size, message.subject, sizeof message.subject);
    char date[date_size + 1] = {};
    field(file.data + date_offset, date_size, date, sizeof date);
    message.written = parse_date(date);
    message.origin.zone = static_cast<int>(get16(file.data + orig_zone_offset));
    message.origin.net = static_cast<int>(get16(file.data + orig_net_offset));
    message.origin.node = static_cast<int>(get16(file.data + orig_node_offset));
    message.origin.point = static_cast<int>(get16(file.data + orig_point_offset));
    message.text = file.data + header_size;
    const void* end = std::memchr(message.text, '\0', file.size - header_size);
    message.text_size = end ? static_cast<size_t>(static_cast<const char*>(end) - message.text)
                            : file.size - header_size;
    on_message(message, path, context);
  }
  return true;
}
}  // namespace interbbs
