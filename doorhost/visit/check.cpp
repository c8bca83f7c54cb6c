// The checks are a table run in order, each over the paths the visit worked out; a check that
// finds its file unusable says so and the ones after it still run. The record of lines beside
// the wall and a link that brings files of its own (the InterBBS area) add a row. The SSH host
// keys' fingerprints follow the verdict, for the sysop to publish.

#include "doorhost/visit/check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "doorhost/channels/ssh_keys.h"
#include "doorhost/options.h"
#include "doorhost/settings/settings_source.h"
#include "doorhost/settings/settings_warnings.h"
#include "doorhost/visit/visit.h"
#include "doorhost/wall/ftn/interbbs.h"
#include "doorhost/wall/record_open.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_record.h"

namespace check {
namespace {

constexpr size_t message_limit = 8192;
constexpr size_t wall_read_limit = 1 << 20;  // more than any wall; the door reads ten lines
constexpr int wall_lines = 10;
constexpr int shown_control_limit = 4;  // control bytes named per line
constexpr unsigned char end_of_file_mark = 0x1A;

struct Checking {
  FILE* out = nullptr;
  int problems = 0;
  bool settings_usable = false;
  char wall[4096 + 16] = {};
  char record[4096 + 16] = {};
  long long record_lines = -1;  // -1: no record was looked at
  char message[message_limit] = {};
  char bytes[wall_read_limit + 1] = {};
  char keys[ssh_keys::key_limit][ssh_keys::describe_limit] = {};
  int key_count = 0;
};

Checking checking;

void problem(const char* format, ...) __attribute__((format(printf, 1, 2)));

void problem(const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::vfprintf(checking.out, format, values);
  va_end(values);
  std::fputc('\n', checking.out);
  ++checking.problems;
}

void check_settings() {
  const char* path = visit::settings_path();
  if (!settings_source::check(path, checking.message, sizeof checking.message)) {
    problem("%s", checking.message);
    return;
  }
  checking.settings_usable = true;
  static settings_warnings::Found found;
  settings_warnings::look(path, found);
  for (int i = 0; i < found.count; ++i) {
    settings_warnings::describe(path, found.warnings[i], checking.message, sizeof checking.message);
    problem("%s", checking.message);
  }
}

// Read only: a missing directory is no problem, a visit makes it.
void check_data_dir() {
  if (!visit::data_dir_name_ok(checking.message, sizeof checking.message)) {
    problem("%s", checking.message);
    return;
  }
  const char* dir = visit::data_dir();
  struct stat info {};
  if (stat(dir, &info) != 0) {
    if (errno != ENOENT) problem("data directory %s: %s", dir, std::strerror(errno));
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    problem("data directory %s: it is not a directory", dir);
  } else if (access(dir, W_OK | X_OK) != 0) {
    problem("data directory %s: a visit cannot write the wall there (%s)", dir,
            std::strerror(errno));
  }
}

// "\x1B, \x07" for the first few control bytes of a line.
void name_controls(const char* line, size_t length, char* out, size_t size) {
  size_t used = 0;
  int named = 0;
  out[0] = '\0';
  for (size_t i = 0; i < length && named < shown_control_limit; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    used += static_cast<size_t>(
        std::snprintf(out + used, size - used, "%s\\x%02X", named > 0 ? ", " : "", c));
    ++named;
  }
}

// One line of the wall file as it is on disk (its CR LF end taken off).
void check_wall_line(int number, const char* line, size_t length, int line_length) {
  size_t controls = 0;
  const char* end_mark = static_cast<const char*>(std::memchr(line, end_of_file_mark, length));
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c == 0x7F) ++controls;
  }
  if (end_mark != nullptr) {
    problem(
        "wall file %s, line %d: a Ctrl-Z (\\x1A), where the door stops reading: the lines after "
        "it show empty and a caller's save drops them",
        checking.wall, number);
  } else if (controls > 0) {
    char named[64];
    name_controls(line, length, named, sizeof named);
    problem(
        "wall file %s, line %d: %zu control byte%s (%s%s), left by a hand edit or an import; they "
        "reach every caller's terminal as they are (doorhost wall delete %d takes the line out)",
        checking.wall, number, controls, controls == 1 ? "" : "s", named,
        controls > shown_control_limit ? ", ..." : "", number);
  }
  if (checking.settings_usable && static_cast<int>(length) > line_length) {
    problem(
        "wall file %s, line %d: %zu characters, more than the line length l = %d; the door "
        "shows the first %d",
        checking.wall, number, length, line_length, line_length);
  }
}

// Opens the wall as a visit does: never through a link, never waiting on anything but a file.
bool read_wall_bytes(size_t& size) {
  size = 0;
  int fd = open(checking.wall, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    problem("wall file %s: %s", checking.wall,
            errno == ELOOP ? "it is a symbolic link; the wall must be a regular file in the data "
                             "directory"
                           : std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    problem("wall file %s: it is not a regular file; a visit cannot read it", checking.wall);
    close(fd);
    return false;
  }
  for (;;) {
    ssize_t got = read(fd, checking.bytes + size, wall_read_limit - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) problem("wall file %s: %s", checking.wall, std::strerror(errno));
    if (got <= 0) break;
    size += static_cast<size_t>(got);
    if (size == wall_read_limit) break;
  }
  close(fd);
  return true;
}

void check_wall() {
  if (!wall_files::wall_path(visit::data_dir(), checking.wall, sizeof checking.wall)) {
    problem("data directory %s: the wall file's path is too long", visit::data_dir());
    return;
  }
  size_t size = 0;
  if (!read_wall_bytes(size)) return;
  int line_length =
      checking.settings_usable ? settings_warnings::line_length(visit::settings_path()) : 0;
  const char* at = checking.bytes;
  const char* end = checking.bytes + size;
  int lines = 0;
  while (at < end) {
    const char* line_end = static_cast<const char*>(std::memchr(at, '\n', end - at));
    if (line_end == nullptr) line_end = end;
    size_t length = static_cast<size_t>(line_end - at);
    if (length > 0 && at[length - 1] == '\r') --length;
    if (++lines <= wall_lines) check_wall_line(lines, at, length, line_length);
    at = line_end + 1;
  }
  if (lines > wall_lines)
    problem(
        "wall file %s: %d lines; the door reads the first %d, and a caller's save drops the "
        "rest",
        checking.wall, lines, wall_lines);
}

// The record beside the wall, when there is one, as a reader that changes nothing: SQLite's
// quick_check over the whole file, then the wall's lines that it lacks.
void check_record() {
  if (!wall_files::record_path(visit::data_dir(), checking.record, sizeof checking.record)) return;
  bool missing = false;
  if (!wall_record::look(checking.record, missing, checking.message, sizeof checking.message)) {
    if (missing) return;
    if (wall_record::trouble() == wall_record::Trouble::damaged) {
      problem(
          "%s; the next visit (or doorhost wall) moves it aside and makes a new record from the "
          "wall's lines",
          checking.message);
    } else {
      problem("%s", checking.message);
    }
    return;
  }
  checking.record_lines = wall_record::count(checking.message, sizeof checking.message);
  if (checking.record_lines < 0) problem("%s", checking.message);
  char numbers[64];
  int missed = record_open::lacking(visit::data_dir(), numbers, sizeof numbers, checking.message,
                                    sizeof checking.message);
  wall_record::close();
  if (missed < 0) {
    problem("%s", checking.message);
  } else if (missed > 0) {
    problem(
        "record %s: wall line%s %s %s not in it (stored while it could not be written); the next "
        "visit takes %s in, marked as recovered",
        checking.record, missed == 1 ? "" : "s", numbers, missed == 1 ? "is" : "are",
        missed == 1 ? "it" : "them");
  }
  if (access(checking.record, W_OK) != 0)
    problem("record %s: a visit cannot write it (%s): lines would go on the wall only",
            checking.record, std::strerror(errno));
}

void check_door() {
  if (!visit::check_door(checking.message, sizeof checking.message))
    problem("%s", checking.message);
}

void tell_area_problem(const char* message, void*) {
  problem("%s", message);
}
bool count_post(const interbbs::Post&, void* posts) {
  ++*static_cast<int*>(posts);
  return true;
}

// The InterBBS link, when one is given: its file, whether its posts can leave (the area's format
// with its export, the outbound) and whether posts wait in its queue, then a read of its whole
// area from the start (reading changes nothing there), each bad message named.
void check_link() {
  const char* file = options::given.interbbs;
  if (file[0] == '\0') return;
  static interbbs::Link link;
  if (!interbbs::read_link(file, link, checking.message, sizeof checking.message)) {
    problem("%s", checking.message);
    return;
  }
  if (const char* why = interbbs::export_problem(link)) problem("InterBBS link %s: %s", file, why);
  if (interbbs::queue_waiting(link))
    problem(
        "InterBBS link %s: posts wait in the queue beside the area; `doorhost interbbs send "
        "--interbbs %s` tries them now and says why they wait",
        file, file);
  unsigned long long position = 0;
  int posts = 0;
  int line_length =
      checking.settings_usable ? settings_warnings::line_length(visit::settings_path()) : 79;
  if (line_length <= 0 || line_length > 79) line_length = 79;
  if (!interbbs::read_new_posts(link, position, line_length, count_post, tell_area_problem, &posts,
                                checking.message, sizeof checking.message))
    problem("InterBBS link %s: %s", file, checking.message);
}

void found_key(const char* description) {
  if (checking.key_count == ssh_keys::key_limit) return;
  std::snprintf(checking.keys[checking.key_count++], ssh_keys::describe_limit, "%s", description);
}
void key_problem(const char* message) {
  problem("%s", message);
}

// The SSH host keys: --ssh-key's files, else those that the first start with --ssh made in the
// data directory (none yet is no problem).
void check_ssh_keys() {
  const char* given[options::ssh_key_limit];
  for (int i = 0; i < options::given.ssh_key_count; ++i) given[i] = options::given.ssh_keys[i];
  ssh_keys::look(visit::data_dir(), given, options::given.ssh_key_count, found_key, key_problem);
}

// In this order: the wall's and the link's checks need the settings' line length.
constexpr void (*checks[])() = {
    check_settings, check_data_dir, check_wall,     check_record,
    check_link,     check_door,     check_ssh_keys,
};

void print_keys() {
  for (int i = 0; i < checking.key_count; ++i)
    std::fprintf(checking.out, "ssh host key %s\n", checking.keys[i]);
}

}  // namespace

int run(FILE* out) {
  checking.out = out;
  checking.problems = 0;
  checking.settings_usable = false;
  checking.record_lines = -1;
  checking.key_count = 0;
  if (!visit::work_out_paths(checking.message, sizeof checking.message)) {
    std::fprintf(out, "%s\n", checking.message);
    return 1;
  }
  for (auto* one : checks) one();
  if (checking.problems > 0) {
    std::fprintf(out, "%d problem%s found\n", checking.problems, checking.problems == 1 ? "" : "s");
    print_keys();
    return 1;
  }
  char record[sizeof checking.record + 48] = "";
  if (checking.record_lines >= 0)
    std::snprintf(record, sizeof record, ", record %s (%lld line%s)", checking.record,
                  checking.record_lines, checking.record_lines == 1 ? "" : "s");
  std::fprintf(out, "all good: settings %s, wall %s%s, plug-in %s%s%s\n", visit::settings_path(),
               checking.wall, record, visit::door_path(),
               options::given.interbbs[0] != '\0' ? ", InterBBS link " : "",
               options::given.interbbs);
  print_keys();
  return 0;
}

}  // namespace check
