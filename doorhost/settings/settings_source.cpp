// Reading the settings file: `key = value` lines, indented or not; blank lines, comment lines
// (";" or "#" first) and `[section]` lines are passed over. Keys match without regard to case
// and the first line with the key wins. A value in double quotes keeps everything between them,
// ";" included; an unquoted value ends at a ";" after a blank, and its outer blanks go. Values
// are code page 437 bytes. A line the reader cannot take is refused with its number, never
// guessed at.

#include "doorhost/settings/settings_source.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorhost/host/host_ops.h"

namespace settings_source {
namespace {

constexpr char quote = '"';
constexpr char comment = ';';
constexpr const char* utf8_mark = "\xEF\xBB\xBF";
constexpr const char* too_large = "it is larger than 65536 bytes";
constexpr const char* too_long = "longer than 255 characters";
static_assert(file_limit == 65536 && line_limit == 255, "the messages name the limits");

struct Source {
  char text[file_limit + 1] = {};
  size_t size = 0;
  int bad_line = 0;               // the line the reader refused, or 0
  const char* problem = nullptr;  // what was wrong with it
};

struct Entry {
  const char* key = nullptr;  // null for a line without a key
  size_t key_length = 0;
  const char* value = nullptr;
  size_t value_length = 0;
  int line = 0;  // its line number in the file
};

Source source;

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the whole file into `source`, refusing anything but a regular file of at most
// file_limit bytes; opened without waiting, so a FIFO cannot hold the host up.
bool load(const char* path, char* error, size_t error_size) {
  source = Source{};
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot read the settings file %s: %s", path,
                  std::strerror(errno));
    return false;
  }
  struct stat info {};
  const char* wrong = nullptr;
  if (fstat(fd, &info) != 0) {
    wrong = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    wrong = "it is a directory";
  } else if (!S_ISREG(info.st_mode)) {
    wrong = "it is not a regular file";
  } else if (info.st_size > static_cast<off_t>(file_limit)) {
    wrong = too_large;
  }
  while (wrong == nullptr && source.size <= file_limit) {
    ssize_t got = read(fd, source.text + source.size, file_limit + 1 - source.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) wrong = std::strerror(errno);
    if (got <= 0) break;
    source.size += static_cast<size_t>(got);
  }
  if (wrong == nullptr && source.size > file_limit) wrong = too_large;
  close(fd);
  if (wrong != nullptr) {
    std::snprintf(error, error_size, "cannot use the settings file %s: %s", path, wrong);
    return false;
  }
  return true;
}

// The quoted value from just behind its opening quote; only blanks or a comment may follow
// the closing quote. A value with no closing quote is taken as it stands, opening quote and
// all, as an unquoted value.
bool take_quoted(const char* at, const char* end, Entry& entry) {
  const char* close = static_cast<const char*>(std::memchr(at + 1, quote, end - (at + 1)));
  if (close == nullptr) return false;
  entry.value = at + 1;
  entry.value_length = static_cast<size_t>(close - (at + 1));
  const char* rest = close + 1;
  while (rest < end && blank(*rest)) ++rest;
  if (rest < end && *rest != comment) source.problem = "text after the closing quote";
  return true;
}

void take_plain(const char* at, const char* end, Entry& entry) {
  const char* stop = at;
  while (stop < end && !(*stop == comment && stop > at && blank(stop[-1]))) ++stop;
  while (stop > at && blank(stop[-1])) --stop;
  entry.value = at;
  entry.value_length = static_cast<size_t>(stop - at);
}

// One line without its line end into `entry`; sets source.problem for a line it refuses.
void parse_line(const char* line, size_t length, Entry& entry) {
  entry = Entry{};
  const char* end = line + length;
  if (end > line && end[-1] == '\r') --end;
  if (static_cast<size_t>(end - line) > line_limit) {
    source.problem = too_long;
    return;
  }
  if (std::memchr(line, '\0', static_cast<size_t>(end - line)) != nullptr) {
    source.problem = "a zero byte in the line";
    return;
  }
  const char* at = line;
  while (at < end && blank(*at)) ++at;
  if (at == end || *at == comment || *at == '#') return;
  if (*at == '[') {
    const char* last = end;
    while (last > at && blank(last[-1])) --last;
    if (last[-1] != ']' || last - at < 2) source.problem = "expected `[section]`";
    return;
  }
  const char* equals = static_cast<const char*>(std::memchr(at, '=', end - at));
  const char* key_end = equals != nullptr ? equals : at;
  while (key_end > at && blank(key_end[-1])) --key_end;
  if (equals == nullptr || key_end == at) {
    source.problem = "expected `key = value`";
    return;
  }
  entry.key = at;
  entry.key_length = static_cast<size_t>(key_end - at);
  const char* value = equals + 1;
  while (value < end && blank(*value)) ++value;
  if (value < end && *value == quote && take_quoted(value, end, entry)) return;
  take_plain(value, end, entry);
}

// Goes through the loaded lines in order; `visit` sees each key line and may stop the walk by
// returning false. Stops at the first line the reader refuses, noting its number.
template <typename Visit>
void walk(Visit visit) {
  const char* at = source.text;
  const char* end = source.text + source.size;
  if (source.size >= 3 && std::memcmp(at, utf8_mark, 3) == 0) at += 3;
  for (int number = 1; at < end; ++number) {
    const char* line_end = static_cast<const char*>(std::memchr(at, '\n', end - at));
    if (line_end == nullptr) line_end = end;
    Entry entry;
    parse_line(at, static_cast<size_t>(line_end - at), entry);
    entry.line = number;
    if (source.problem != nullptr) {
      source.bad_line = number;
      return;
    }
    if (entry.key != nullptr && !visit(entry)) return;
    at = line_end + 1;
  }
}

}  // namespace

int key_line(const char* path, const char* key) {
  char ignored[256];
  if (path == nullptr || key == nullptr || !load(path, ignored, sizeof ignored)) return 0;
  size_t key_length = std::strlen(key);
  int line = 0;
  walk([&](const Entry& entry) {
    if (entry.key_length != key_length || strncasecmp(entry.key, key, key_length) != 0) return true;
    line = entry.line;
    return false;
  });
  return line;
}

int repeats(const char* path, Repeat* out, int limit) {
  char ignored[256];
  if (path == nullptr || !load(path, ignored, sizeof ignored)) return 0;
  // Every key line, sorted by key so that the lines of one key stand together in file order.
  static Entry entries[file_limit / 2];
  int count = 0;
  walk([&](const Entry& entry) {
    entries[count++] = entry;
    return true;
  });
  auto key_order = [](const Entry& a, const Entry& b) {
    size_t shorter = a.key_length < b.key_length ? a.key_length : b.key_length;
    int order = strncasecmp(a.key, b.key, shorter);
    if (order != 0) return order < 0;
    return a.key_length != b.key_length ? a.key_length < b.key_length : a.line < b.line;
  };
  std::sort(entries, entries + count, key_order);
  int found = 0;
  for (int i = 1, first = 0; i < count; ++i) {
    const Entry& used = entries[first];
    if (used.key_length != entries[i].key_length ||
        strncasecmp(used.key, entries[i].key, used.key_length) != 0) {
      first = i;
      continue;
    }
    if (found < limit) {
      Repeat& repeat = out[found];
      repeat = Repeat{};
      const Entry& unread = entries[i];
      size_t length = unread.key_length < key_limit ? unread.key_length : key_limit;
      std::memcpy(repeat.key, unread.key, length);
      repeat.used = used.line;
      repeat.unread = unread.line;
    }
    ++found;
  }
  int kept = found < limit ? found : limit;
  std::sort(out, out + kept, [](const Repeat& a, const Repeat& b) { return a.unread < b.unread; });
  return found;
}

bool check(const char* path, char* error, size_t error_size) {
  if (!load(path, error, error_size)) return false;
  walk([](const Entry&) { return true; });
  if (source.bad_line != 0) {
    std::snprintf(error, error_size, "settings file %s, line %d: %s", path, source.bad_line,
                  source.problem);
    return false;
  }
  return true;
}

}  // namespace settings_source

namespace host_ops {

int16_t get_setting_op(const char* path, const char* key, char* buffer, int16_t maximum) {
  using namespace settings_source;
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (path == nullptr || key == nullptr || maximum <= 0) return 0;
  char ignored[256];
  if (!load(path, ignored, sizeof ignored)) return 0;
  size_t key_length = std::strlen(key);
  if (key_length == 0 || key_length > key_limit) return 0;
  size_t length = 0;
  walk([&](const Entry& entry) {
    if (entry.key_length != key_length || strncasecmp(entry.key, key, key_length) != 0) return true;
    length = entry.value_length < static_cast<size_t>(maximum) ? entry.value_length
                                                               : static_cast<size_t>(maximum);
    std::memcpy(buffer, entry.value, length);
    return false;
  });
  buffer[length] = '\0';
  return static_cast<int16_t>(length);
}

}  // namespace host_ops
