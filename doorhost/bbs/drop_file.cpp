// DOOR.SYS: 1 COM port ("COM0:" local), 4 node, 10 caller's name, 19 minutes left, 20 graphics
// ("GR", "NG", "RIP", "7E"), 36 alias (52-line form). DORINFOn.DEF: 1 BBS, 4 COM port, 7 and 8
// the caller's first and last name, 10 graphics (0 ASCII), 12 minutes left; the node is the n
// of the name. Lines the door has no use for (a password among them) are never looked at.

#include "doorhost/bbs/drop_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace drop_file {
namespace {

using door32_file::is_dir;
using door32_file::printable;

constexpr size_t line_text_limit = 256;
constexpr int minutes_range = 100000;
constexpr int door_sys_name_line = 10, door_sys_node_line = 4, door_sys_minutes_line = 19,
              door_sys_graphics_line = 20, door_sys_alias_line = 36;
constexpr int dorinfo_bbs_line = 1, dorinfo_port_line = 4, dorinfo_first_line = 7,
              dorinfo_last_line = 8, dorinfo_graphics_line = 10, dorinfo_minutes_line = 12;

struct Lines {
  char text[line_limit][line_text_limit] = {};
  int count = 0;  // lines present, blank ones included
};

Lines lines;

const char* const form_names[] = {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF"};

bool refuse(char* error, size_t error_size, const char* form, int line, const char* what) {
  std::snprintf(error, error_size, "%s line %d %s", form, line, what);
  return false;
}

// The first line_limit lines, without line ends and surrounding blanks.
bool split(const char* form, const char* text, size_t length, char* error, size_t error_size) {
  lines = Lines{};
  size_t at = 0;
  for (int n = 0; n < line_limit && at < length; ++n) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    size_t from = at, to = end;
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == '\r' || text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    if (std::memchr(text + from, '\0', to - from) != nullptr)
      return refuse(error, error_size, form, n + 1, "holds a NUL byte: not a text file");
    if (to - from > line_text_limit - 1)
      return refuse(error, error_size, form, n + 1,
                    "is longer than 255 characters: not a drop file");
    std::memcpy(lines.text[n], text + from, to - from);
    lines.text[n][to - from] = '\0';
    lines.count = n + 1;
    at = end + 1;
  }
  return true;
}

const char* line_text(int n) {
  return n <= lines.count ? lines.text[n - 1] : "";
}

// A whole number on line n within low..high; `missing` when the line is absent or blank.
bool number(const char* form, int n, long low, long high, const char* what, long missing, long& out,
            char* error, size_t error_size) {
  const char* text = line_text(n);
  if (text[0] == '\0') {
    out = missing;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) {
    std::snprintf(error, error_size, "%s line %d (%s) is not a number from %ld to %ld: \"%.40s\"",
                  form, n, what, low, high, text);
    return false;
  }
  out = value;
  return true;
}

// -1 is "not known"; other negative counts mean no time left; very long ones are cut.
int minutes_from(long value) {
  if (value == -1) return -1;
  if (value < 0) return 0;
  return value > minutes_limit ? minutes_limit : static_cast<int>(value);
}

// "COM0:" to "COM255:", the colon optional, in any letter case; -1 for anything else.
int com_port(const char* text) {
  if (strncasecmp(text, "COM", 3) != 0 || !std::isdigit(static_cast<unsigned char>(text[3])))
    return -1;
  char* end = nullptr;
  long port = std::strtol(text + 3, &end, 10);
  if (*end == ':') ++end;
  return *end == '\0' && port <= 255 ? static_cast<int>(port) : -1;
}

bool take_port(const char* form, int n, Drop& out, char* error, size_t error_size) {
  int port = com_port(line_text(n));
  if (port < 0) {
    char what[96];
    std::snprintf(what, sizeof what, "(comm port) is not COM0 to COM255: \"%.40s\"", line_text(n));
    return refuse(error, error_size, form, n, what);
  }
  out.port = port;
  out.comm = port == 0 ? door32_file::Comm::local : door32_file::Comm::serial;
  return true;
}

bool parse_door_sys(Drop& out, char* error, size_t error_size) {
  const char* form = form_names[1];
  if (lines.count == 0 || line_text(1)[0] == '\0')
    return refuse(error, error_size, form, 1, "is empty: it must give the comm port (COM0: local)");
  if (!take_port(form, 1, out, error, error_size)) return false;
  long value = 0;
  if (!number(form, door_sys_node_line, 0, node_limit, "node number", 0, value, error, error_size))
    return false;
  out.node = static_cast<int>(value);
  if (!number(form, door_sys_minutes_line, -minutes_range, minutes_range, "minutes left", -1, value,
              error, error_size))
    return false;
  out.minutes_left = minutes_from(value);
  const char* graphics = line_text(door_sys_graphics_line);
  if (strcasecmp(graphics, "GR") == 0 || strcasecmp(graphics, "RIP") == 0) {
    out.graphics = Graphics::ansi;
  } else if (strcasecmp(graphics, "NG") == 0 || strcasecmp(graphics, "7E") == 0) {
    out.graphics = Graphics::ascii;
  }
  // The 52-line form adds the alias; the caller's name stands in for it in the 31-line form.
  printable(out.user, sizeof out.user, line_text(door_sys_alias_line));
  if (out.user[0] == '\0') printable(out.user, sizeof out.user, line_text(door_sys_name_line));
  return true;
}

// The n of DORINFOn.DEF; 0 when the name gives none.
int dorinfo_node(const char* name) {
  if (name == nullptr || strncasecmp(name, "dorinfo", 7) != 0) return 0;
  char* end = nullptr;
  long node =
      std::isdigit(static_cast<unsigned char>(name[7])) ? std::strtol(name + 7, &end, 10) : 0;
  return end != nullptr && strcasecmp(end, ".def") == 0 && node <= node_limit
             ? static_cast<int>(node)
             : 0;
}

bool parse_dorinfo(const char* name, Drop& out, char* error, size_t error_size) {
  const char* form = form_names[2];
  if (lines.count < dorinfo_port_line)
    return refuse(error, error_size, form, dorinfo_port_line,
                  "is missing: the file must give the comm port (COM0 local) there");
  if (!take_port(form, dorinfo_port_line, out, error, error_size)) return false;
  printable(out.bbs, sizeof out.bbs, line_text(dorinfo_bbs_line));
  char whole[2 * line_text_limit + 2];
  std::snprintf(whole, sizeof whole, "%.255s %.255s", line_text(dorinfo_first_line),
                line_text(dorinfo_last_line));
  size_t length = std::strlen(whole);
  while (length > 0 && whole[length - 1] == ' ') whole[--length] = '\0';
  printable(out.user, sizeof out.user, whole[0] == ' ' ? whole + 1 : whole);
  long value = 0;
  if (!number(form, dorinfo_minutes_line, -minutes_range, minutes_range, "minutes left", -1, value,
              error, error_size))
    return false;
  out.minutes_left = minutes_from(value);
  const char* graphics = line_text(dorinfo_graphics_line);
  if (graphics[0] >= '0' && graphics[0] <= '9' && graphics[1] == '\0')
    out.graphics = graphics[0] == '0' ? Graphics::ascii : Graphics::ansi;
  out.node = dorinfo_node(name);
  return true;
}

bool parse_door32(const char* text, size_t length, Drop& out, char* error, size_t error_size) {
  door32_file::DropFile drop;
  if (!door32_file::parse(text, length, drop, error, error_size)) return false;
  from_door32(drop, out);
  return true;
}

// The form a file's name says, or -1.
int form_of_name(const char* name) {
  if (name == nullptr) return -1;
  if (strcasecmp(name, "door32.sys") == 0) return static_cast<int>(Form::door32);
  if (strcasecmp(name, "door.sys") == 0) return static_cast<int>(Form::door_sys);
  size_t length = std::strlen(name);
  if (strncasecmp(name, "dorinfo", 7) == 0 && length > 4 &&
      strcasecmp(name + length - 4, ".def") == 0)
    return static_cast<int>(Form::dorinfo);
  return -1;
}

// The form a file's lines look like: a COM port on line 1 is DOOR.SYS, on line 4 DORINFO;
// anything else is taken as DOOR32.SYS, whose reader names what it cannot take.
Form form_of_content() {
  if (com_port(line_text(1)) >= 0) return Form::door_sys;
  if (com_port(line_text(dorinfo_port_line)) >= 0) return Form::dorinfo;
  return Form::door32;
}

// The entry of `dir` that is a file of `form`'s name, in any letter case.
bool find_in(const char* dir, Form form, char* path, size_t path_size) {
  auto of_form = [](const char* entry, const void* what) {
    return form_of_name(entry) == static_cast<int>(*static_cast<const Form*>(what));
  };
  return door32_file::find_file_in(dir, of_form, &form, path, path_size);
}

bool locate(const char* given, char* path, size_t path_size, char* error, size_t error_size) {
  if (given[0] != '\0' && is_dir(given)) {
    constexpr Form order[] = {Form::door32, Form::door_sys, Form::dorinfo};
    for (Form form : order) {
      if (find_in(given, form, path, path_size)) return true;
    }
    std::snprintf(error, error_size,
                  "no drop file in the directory %s (door32.sys, door.sys or dorinfo*.def, in "
                  "any letter case)",
                  given);
    return false;
  }
  return door32_file::locate(given, path, path_size, error, error_size);
}

}  // namespace

void from_door32(const door32_file::DropFile& drop, Drop& out) {
  out = Drop{};
  out.form = Form::door32;
  out.comm = drop.comm;
  out.handle = drop.handle;
  std::snprintf(out.bbs, sizeof out.bbs, "%s", drop.bbs);
  std::snprintf(out.user, sizeof out.user, "%s", drop.alias);
  out.minutes_left = drop.minutes_left;
  out.node = drop.node;
  if (drop.emulation >= 0) out.graphics = drop.emulation == 0 ? Graphics::ascii : Graphics::ansi;
}

const char* form_name(Form form) {
  return form_names[static_cast<int>(form)];
}

bool parse(const char* name, const char* text, size_t length, Drop& out, char* error,
           size_t error_size) {
  out = Drop{};
  // A Ctrl-Z ends a file written in DOS text mode: nothing behind it is read.
  const void* end_mark = length > 0 ? std::memchr(text, '\x1a', length) : nullptr;
  if (end_mark != nullptr) length = static_cast<size_t>(static_cast<const char*>(end_mark) - text);
  int by_name = form_of_name(name);
  const char* form_for_split = by_name >= 0 ? form_names[by_name] : "the drop file";
  if (!split(form_for_split, text, length, error, error_size)) return false;
  out.form = by_name >= 0 ? static_cast<Form>(by_name) : form_of_content();
  switch (out.form) {
    case Form::door32:
      return parse_door32(text, length, out, error, error_size);
    case Form::door_sys:
      return parse_door_sys(out, error, error_size);
    case Form::dorinfo:
      return parse_dorinfo(name, out, error, error_size);
  }
  return false;
}

bool load(const char* given, Drop& out, char* error, size_t error_size) {
  char path[path_limit];
  if (!locate(given, path, sizeof path, error, error_size)) return false;
  static char text[door32_file::file_limit + 1];
  size_t length = 0;
  if (!door32_file::read_text(path, "drop file", text, length, error, error_size)) return false;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  char message[512];
  if (parse(name, text, length, out, message, sizeof message)) return true;
  std::snprintf(error, error_size, "%s: %s", path, message);
  return false;
}

}  // namespace drop_file
