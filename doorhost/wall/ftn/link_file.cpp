// The link file: `key = value` lines naming the echo area, its format, this board's address and
// name, the default author, the command after a post, the area's tag, and how posts leave (the
// tosser's scan, or our own packets for the uplinks into the mailer's outbound). Blank lines and
// lines starting with ";" or "#" are passed over; a value may be put in double quotes. Every key
// is known, given once, and checked; a refusal names the file and line and says what to write.
// A relative area or outbound is found beside the link file.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr size_t link_file_limit = 65536;
constexpr size_t key_limit = 32;

enum KeyIndex {
  key_area,
  key_format,
  key_address,
  key_bbs,
  key_author,
  key_after_post,
  key_area_name,
  key_export,
  key_uplinks,
  key_outbound,
  key_packet_password,
  key_count
};
constexpr const char* key_names[key_count] = {"area",    "format",     "address",        "bbs",
                                              "author",  "after-post", "area-name",      "export",
                                              "uplinks", "outbound",   "packet-password"};
constexpr bool key_required[key_count] = {true,  true,  true,  true,  false, false,
                                          false, false, false, false, false};

struct LinkSource {
  char text[link_file_limit + 1] = {};
  size_t size = 0;
  int seen_on[key_count] = {};  // the line each key was given on, 0 if not yet
};

LinkSource source;

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool load(const char* path, char* error, size_t error_size) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot read the InterBBS link file: %s", path,
                  std::strerror(errno));
    return false;
  }
  struct stat info {};
  const char* wrong = nullptr;
  if (fstat(fd, &info) != 0)
    wrong = std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    wrong = "it is not a regular file";
  else if (info.st_size > static_cast<off_t>(link_file_limit))
    wrong = "it is larger than 65536 bytes";
  while (wrong == nullptr && source.size <= link_file_limit) {
    ssize_t got = read(fd, source.text + source.size, link_file_limit + 1 - source.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) wrong = std::strerror(errno);
    if (got <= 0) break;
    source.size += static_cast<size_t>(got);
  }
  if (wrong == nullptr && source.size > link_file_limit) wrong = "it is larger than 65536 bytes";
  close(fd);
  if (wrong != nullptr) {
    std::snprintf(error, error_size, "%s: cannot read the InterBBS link file: %s", path, wrong);
    return false;
  }
  return true;
}

// A relative path is taken from the link file's folder, wherever the host was started.
bool beside_link_file(const Link& link, const char* text, size_t length, char* out,
                      const char*& problem) {
  const char* slash = std::strrchr(link.file, '/');
  int folder = text[0] == '/' || slash == nullptr ? 0 : static_cast<int>(slash - link.file + 1);
  if (static_cast<size_t>(folder) + length >= path_limit)
    return problem = "the path is too long", false;
  std::snprintf(out, path_limit, "%.*s%s", folder, link.file, text);
  return true;
}

// "21:1/100 21:2/0": the uplinks, blank-separated, each a node or point of a zone.
bool take_uplinks(const char* text, Link& link, const char*& problem) {
  link.uplink_count = 0;
  for (const char* at = text; *at != '\0';) {
    while (blank(*at)) at++;
    if (*at == '\0') break;
    size_t length = 0;
    while (at[length] != '\0' && !blank(at[length])) length++;
    FtnAddress address;
    if (!parse_address(at, length, address) || std::memchr(at, '@', length) != nullptr)
      return problem = "not a list of FTN addresses; write e.g. `uplinks = 21:1/100 21:1/101`",
             false;
    if (link.uplink_count == uplink_limit)
      return problem = "more than 8 uplinks; a hub carries the area to the rest", false;
    link.uplinks[link.uplink_count++] = address;
    at += length;
  }
  return true;
}

bool printable_name(const char* value) {
  for (const char* c = value; *c; c++)
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return false;
  return true;
}

// Checks and stores one value; a refusal goes to `problem`.
bool take_value(KeyIndex key, const char* value, size_t length, Link& link, const char*& problem) {
  char text[command_limit] = {};
  if (length >= sizeof text) {
    problem = "the value is too long";
    return false;
  }
  copy_text(text, sizeof text, value, length);
  if (length == 0 && key != key_after_post && key != key_uplinks) {
    problem = "the value is empty";
    return false;
  }
  switch (key) {
    case key_area:
      return beside_link_file(link, text, length, link.area, problem);
    case key_outbound:
      return beside_link_file(link, text, length, link.outbound, problem);
    case key_export:
      if (strcasecmp(text, "tosser") == 0) return link.export_to = Export::tosser, true;
      if (strcasecmp(text, "packets") == 0) return link.export_to = Export::packets, true;
      problem = "neither tosser nor packets; write `export = packets` or `export = tosser`";
      return false;
    case key_uplinks:
      return take_uplinks(text, link, problem);
    case key_packet_password:
      if (length >= password_limit) return problem = "longer than 8 characters", false;
      if (!printable_name(text) || std::strpbrk(text, " \t") != nullptr)
        return problem = "a packet password has no blanks or control characters", false;
      copy_text(link.packet_password, sizeof link.packet_password, text, length);
      return true;
    case key_format:
      if (strcasecmp(text, "jam") == 0) return link.format = AreaFormat::jam, true;
      if (strcasecmp(text, "msg") == 0) return link.format = AreaFormat::msg, true;
      problem = "the format is neither jam nor msg; write `format = jam` or `format = msg`";
      return false;
    case key_address:
      if (parse_address(text, length, link.address) && std::strchr(text, '@') == nullptr)
        return true;
      problem =
          "not an FTN address; write it as zone:net/node or zone:net/node.point, e.g. 21:1/100";
      return false;
    case key_bbs:
    case key_author:
    case key_area_name: {
      char* target = key == key_bbs ? link.bbs : key == key_author ? link.author : link.area_name;
      if (length >= name_limit) return problem = "the name is longer than 71 characters", false;
      if (!printable_name(text)) return problem = "the name holds control characters", false;
      if (key == key_area_name && std::strpbrk(text, " \t") != nullptr)
        return problem = "an area's tag has no blanks, e.g. FSX_DAT", false;
      copy_text(target, name_limit, text, length);
      return true;
    }
    case key_after_post:
      copy_text(link.after_post, sizeof link.after_post, text, length);
      return true;
    case key_count:
      break;
  }
  return false;
}

// The keys of `export = packets` go together: without uplinks or an outbound no post could
// leave, and given for the tosser they would be passed over without a word.
bool check_export(const char* path, const Link& link, char* error, size_t error_size) {
  bool packets = link.export_to == Export::packets;
  for (KeyIndex key : {key_uplinks, key_outbound, key_packet_password}) {
    bool given = source.seen_on[key] != 0;
    if (packets && !given && key != key_packet_password) {
      std::snprintf(error, error_size, "%s: `export = packets` needs `%s`; add e.g. `%s`", path,
                    key_names[key],
                    key == key_uplinks ? "uplinks = 21:1/100" : "outbound = /var/spool/ftn/out");
      return false;
    }
    if (!packets && given) {
      std::snprintf(error, error_size,
                    "%s:%d: `%s` goes with `export = packets`, which the link does not say; add "
                    "that line, or take this one out",
                    path, source.seen_on[key], key_names[key]);
      return false;
    }
  }
  if (packets && link.uplink_count == 0) {
    std::snprintf(error, error_size,
                  "%s:%d: uplinks: no address given; write e.g. `uplinks = "
                  "21:1/100`",
                  path, source.seen_on[key_uplinks]);
    return false;
  }
  return true;
}

}  // namespace

bool read_link(const char* path, Link& link, char* error, size_t error_size) {
  source = LinkSource{};
  Link read{};
  if (std::strlen(path) >= sizeof read.file) {
    std::snprintf(error, error_size, "%s: the path of the InterBBS link file is too long", path);
    return false;
  }
  std::strcpy(read.file, path);
  if (!load(path, error, error_size)) return false;
  int line_number = 0;
  size_t at = 0;
  while (at < source.size) {
    line_number++;
    size_t end = at;
    while (end < source.size && source.text[end] != '\n') end++;
    size_t next = end + 1;
    size_t stop = end;
    if (stop > at && source.text[stop - 1] == '\r') stop--;
    const char* line = source.text + at;
    size_t length = stop - at;
    at = next;
    size_t i = 0;
    if (line_number == 1 && length >= 3 && std::memcmp(line, "\xEF\xBB\xBF", 3) == 0) i = 3;
    while (i < length && blank(line[i])) i++;
    if (i == length || line[i] == ';' || line[i] == '#') continue;
    size_t key_start = i;
    while (i < length && line[i] != '=' && !blank(line[i])) i++;
    size_t key_length = i - key_start;
    while (i < length && blank(line[i])) i++;
    if (i == length || line[i] != '=' || key_length == 0) {
      std::snprintf(error, error_size,
                    "%s:%d: not a `key = value` line; write e.g. `area = /var/spool/ftn/fsx_dat`",
                    path, line_number);
      return false;
    }
    char key_text[key_limit] = {};
    copy_text(key_text, sizeof key_text, line + key_start, key_length);
    int key = -1;
    for (int k = 0; k < key_count; k++)
      if (key_length < key_limit && strcasecmp(key_text, key_names[k]) == 0) key = k;
    if (key < 0) {
      std::snprintf(error, error_size,
                    "%s:%d: unknown key `%.31s`; the keys are area, format, address, bbs, author, "
                    "after-post, area-name, export, uplinks, outbound and packet-password",
                    path, line_number, key_text);
      return false;
    }
    if (source.seen_on[key] != 0) {
      std::snprintf(error, error_size, "%s:%d: `%s` is given again (first on line %d); keep one",
                    path, line_number, key_names[key], source.seen_on[key]);
      return false;
    }
    source.seen_on[key] = line_number;
    i++;
    while (i < length && blank(line[i])) i++;
    size_t value_start = i, value_end = length;
    if (i < length && line[i] == '"') {
      value_start = i + 1;
      const char* close =
          static_cast<const char*>(std::memchr(line + value_start, '"', length - value_start));
      if (close == nullptr) {
        std::snprintf(error, error_size, "%s:%d: the value's closing \" is missing", path,
                      line_number);
        return false;
      }
      value_end = static_cast<size_t>(close - line);
    } else {
      while (value_end > value_start && blank(line[value_end - 1])) value_end--;
    }
    const char* problem = "bad value";
    if (std::memchr(line + value_start, '\0', value_end - value_start) != nullptr) {
      problem = "the value holds a NUL byte";
    } else if (take_value(static_cast<KeyIndex>(key), line + value_start, value_end - value_start,
                          read, problem)) {
      continue;
    }
    std::snprintf(error, error_size, "%s:%d: %s: %s", path, line_number, key_names[key], problem);
    return false;
  }
  for (int k = 0; k < key_count; k++) {
    if (key_required[k] && source.seen_on[k] == 0) {
      std::snprintf(error, error_size, "%s: the key `%s` is missing; add a line `%s = ...`", path,
                    key_names[k], key_names[k]);
      return false;
    }
  }
  return check_export(path, read, error, error_size) && (link = read, true);
}

void watch_path(const Link& link, char* path, size_t path_size) {
  if (link.format == AreaFormat::msg) {
    std::snprintf(path, path_size, "%s", link.area);
    return;
  }
  const char* slash = std::strrchr(link.area, '/');
  if (slash == nullptr)
    std::snprintf(path, path_size, ".");
  else if (slash == link.area)
    std::snprintf(path, path_size, "/");
  else
    std::snprintf(path, path_size, "%.*s", static_cast<int>(slash - link.area), link.area);
}

bool tosser_file(const Link& link, const char* name) {
  if (link.format == AreaFormat::msg) {
    size_t digits = 0;
    while (name[digits] >= '0' && name[digits] <= '9') digits++;
    return digits > 0 && strcasecmp(name + digits, ".msg") == 0;
  }
  const char* slash = std::strrchr(link.area, '/');
  const char* base = slash != nullptr ? slash + 1 : link.area;
  size_t length = std::strlen(base);
  if (std::strncmp(name, base, length) != 0) return false;
  const char* extension = name + length;
  return std::strcmp(extension, ".jhr") == 0 || std::strcmp(extension, ".jdt") == 0 ||
         std::strcmp(extension, ".jdx") == 0;
}

const char* export_problem(const Link& link) {
  if (link.export_to == Export::packets) {
    struct stat info {};
    if (stat(link.outbound, &info) != 0 || !S_ISDIR(info.st_mode))
      return "the outbound is not there, or not a folder; give binkd's outbound folder of this "
             "board's zone";
    if (access(link.outbound, W_OK | X_OK) != 0)
      return "the outbound cannot be written by this user; give it the mailer's group, or run as "
             "the mailer's user";
    return nullptr;
  }
  if (link.format != AreaFormat::jam) return nullptr;
  // The command's first word and a SCAN among the rest, as the words are split for running.
  const char* at = link.after_post;
  while (blank(*at)) at++;
  size_t length = 0;
  while (at[length] != '\0' && !blank(at[length])) length++;
  const char* name = at;
  for (size_t i = 0; i < length; i++)
    if (at[i] == '/') name = at + i + 1;
  if (static_cast<size_t>(at + length - name) != 9 || std::strncmp(name, "crashmail", 9) != 0)
    return nullptr;
  for (const char* word = at + length; *word != '\0';) {
    while (blank(*word)) word++;
    size_t size = 0;
    while (word[size] != '\0' && !blank(word[size])) size++;
    if (size == 4 && strncasecmp(word, "SCAN", 4) == 0)
      return "a JAM area with crashmail's SCAN as after-post: crashmail cannot export JAM "
             "messages, so no post would leave; write `export = packets` with `uplinks` and "
             "`outbound`, or keep the area as *.MSG";
    word += size;
  }
  return nullptr;
}
}  // namespace interbbs
