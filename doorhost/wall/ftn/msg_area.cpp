// The *.MSG area: one file per message, N.msg, a 190-byte header (names, subject, date, the
// addresses and the attribute word, little-endian) and the text up to a zero byte. New messages
// take the next number above the highest one, and never 1, which a tosser keeps as its mark of
// what it has exported; each appears whole under its final name (written aside, then linked).
// Only regular files are read, never waiting on one: a FIFO or a device named N.msg is told.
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
constexpr unsigned attribute_sent = 0x0008, attribute_local = 0x0100;
constexpr unsigned long long first_own_number = 2;  // 1.msg is the tosser's highwater mark
constexpr int link_attempts = 1000;
constexpr int fresh_seconds = 10;  // a short file this young may still be being written
constexpr size_t file_limit = header_size + body_limit + 1;
constexpr int msgid_search_depth = 256;  // the newest messages looked at for a MSGID
static_assert(date_offset + date_size + 13 * 2 == header_size, "the stored message header");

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
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// The message numbers in the area, lowest first; false when the area cannot be listed.
bool list_numbers(const Link& link, std::vector<unsigned long long>& numbers, char* error,
                  size_t error_size) {
  numbers.clear();
  DIR* dir = opendir(link.area);
  if (dir == nullptr) {
    std::snprintf(error, error_size, "%s: cannot read the *.MSG area: %s (from %s)", link.area,
                  std::strerror(errno), link.file);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    unsigned long long number = 0;
    if (message_number(entry->d_name, number)) numbers.push_back(number);
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return true;
}

// What loading one message file gave.
enum class Loaded { message, gone, unfinished, bad };

// Loads message `number` into `file` and `message`; `path` names the file read. A file still
// being written is left (unfinished); a bad one gets its `problem`.
Loaded load_message(const Link& link, unsigned long long number, Message& message, char* path,
                    size_t path_size, char* problem, size_t problem_size) {
  const char* why = "";
  std::snprintf(path, path_size, "%s/%llu.msg", link.area, number);
  int fd = open_regular(path, O_RDONLY, why);
  if (fd < 0 && errno == ENOENT) {
    std::snprintf(path, path_size, "%s/%llu.MSG", link.area, number);
    fd = open_regular(path, O_RDONLY, why);
  }
  if (fd < 0) {
    if (errno == ENOENT) return Loaded::gone;  // gone since the listing: nothing to read
    std::snprintf(problem, problem_size, "%s: cannot read the message: %s; skipped", path, why);
    return Loaded::bad;
  }
  struct stat info {};
  file = MsgFile{};
  bool fresh = fstat(fd, &info) == 0 && time(nullptr) - info.st_mtime < fresh_seconds;
  if (info.st_size < static_cast<off_t>(header_size)) {
    close(fd);
    if (fresh) return Loaded::unfinished;
    std::snprintf(problem, problem_size,
                  "%s: %lld bytes, shorter than the 190-byte header of a message; skipped", path,
                  static_cast<long long>(info.st_size));
    return Loaded::bad;
  }
  if (info.st_size > static_cast<off_t>(file_limit)) {
    close(fd);
    std::snprintf(problem, problem_size,
                  "%s: %lld bytes, over the limit of %zu bytes for a message; skipped", path,
                  static_cast<long long>(info.st_size), file_limit);
    return Loaded::bad;
  }
  const char* wrong = nullptr;
  while (file.size < file_limit) {
    ssize_t got = read(fd, file.data + file.size, file_limit - file.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) wrong = std::strerror(errno);
    if (got <= 0) break;
    file.size += static_cast<size_t>(got);
  }
  close(fd);
  if (wrong == nullptr && file.size < header_size) wrong = "it shrank while being read";
  if (wrong != nullptr) {
    std::snprintf(problem, problem_size, "%s: cannot read the message: %s; skipped", path, wrong);
    return Loaded::bad;
  }
  if (fresh && file.size > header_size &&
      std::memchr(file.data + header_size, '\0', file.size - header_size) == nullptr)
    return Loaded::unfinished;  // no end of text yet: a tosser may be writing it
  message = Message{};
  field(file.data + from_offset, from_size, message.from, sizeof message.from);
  field(file.data + to_offset, to_size, message.to, sizeof message.to);
  field(file.data + subject_offset, subject_size, message.subject, sizeof message.subject);
  char date[date_size + 1] = {};
  field(file.data + date_offset, date_size, date, sizeof date);
  message.written = parse_ftn_date(date);
  message.origin.zone = static_cast<int>(get16(file.data + orig_zone_offset));
  message.origin.net = static_cast<int>(get16(file.data + orig_net_offset));
  message.origin.node = static_cast<int>(get16(file.data + orig_node_offset));
  message.origin.point = static_cast<int>(get16(file.data + orig_point_offset));
  message.text = file.data + header_size;
  const void* end = std::memchr(message.text, '\0', file.size - header_size);
  message.text_size = end ? static_cast<size_t>(static_cast<const char*>(end) - message.text)
                          : file.size - header_size;
  return Loaded::message;
}

}  // namespace

bool msg_append(const Link& link, Message& message, Written& outcome, char* error,
                size_t error_size) {
  outcome = Written::nothing;  // nothing is in the area until the link at the very end
  if (!area_directory(link, error, error_size)) return false;
  file = MsgFile{};
  char* header = file.data;
  copy_text(header + from_offset, from_size, message.from, std::strlen(message.from));
  copy_text(header + to_offset, to_size, message.to, std::strlen(message.to));
  copy_text(header + subject_offset, subject_size, message.subject, std::strlen(message.subject));
  format_ftn_date(message.written, header + date_offset, date_size);
  put16(header + orig_node_offset, static_cast<unsigned>(message.origin.node));
  put16(header + orig_net_offset, static_cast<unsigned>(message.origin.net));
  put16(header + orig_zone_offset, static_cast<unsigned>(message.origin.zone));
  put16(header + orig_point_offset, static_cast<unsigned>(message.origin.point));
  put16(header + attribute_offset, attribute_local | (message.sent ? attribute_sent : 0));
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
  const char* why = "";
  int fd = open_regular(temporary, O_WRONLY | O_CREAT | O_TRUNC, why);
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot write into the *.MSG area: %s", temporary, why);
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
  std::vector<unsigned long long> numbers;
  if (!list_numbers(link, numbers, error, error_size)) return unlink(temporary), false;
  unsigned long long highest = first_own_number - 1;
  if (!numbers.empty()) highest = std::max(highest, numbers.back());
  char target[path_limit + 32] = {};
  for (int attempt = 0; attempt < link_attempts; attempt++) {
    std::snprintf(target, sizeof target, "%s/%llu.msg", link.area, highest + 1 + attempt);
    if (::link(temporary, target) == 0) {
      unlink(temporary);
      outcome = Written::whole;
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
  std::vector<unsigned long long> numbers;
  if (!list_numbers(link, numbers, error, error_size)) return false;
  // The tosser's maintenance renumbers an area from 1 (and a purge may empty it): with every
  // number below the position, the area is read from its start again, and the caller's MSGIDs
  // tell what it has seen.
  if (numbers.empty() || numbers.back() < position) position = 0;
  char problem[problem_limit], path[path_limit + 32];
  for (unsigned long long number : numbers) {
    if (number <= position) continue;
    Message message;
    Loaded loaded = load_message(link, number, message, path, sizeof path, problem, sizeof problem);
    if (loaded == Loaded::unfinished) break;  // a tosser may be writing it: read it next time
    if (loaded == Loaded::message && !on_message(message, path, context)) break;
    if (loaded == Loaded::bad) on_problem(problem, context);
    position = number;
  }
  return true;
}

bool msg_holds_msgid(const Link& link, const char* msgid, bool& found, char* error,
                     size_t error_size) {
  found = false;
  std::vector<unsigned long long> numbers;
  if (!list_numbers(link, numbers, error, error_size)) return false;
  char kludge[msgid_limit + 16];
  int length = std::snprintf(kludge, sizeof kludge, "\x01MSGID: %s\r", msgid);
  char problem[problem_limit], path[path_limit + 32];
  int looked = 0;
  for (auto at = numbers.rbegin(); at != numbers.rend() && looked < msgid_search_depth; ++at) {
    looked++;
    Message message;
    if (load_message(link, *at, message, path, sizeof path, problem, sizeof problem) !=
        Loaded::message)
      continue;
    if (length > 0 &&
        memmem(message.text, message.text_size, kludge, static_cast<size_t>(length)) != nullptr)
      return found = true;
  }
  return true;
}
}  // namespace interbbs
