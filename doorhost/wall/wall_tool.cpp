// The wall tool: `list` prints the ten lines numbered from the oldest, `delete N` takes line N
// out and lets the lines above it move down (an empty line comes in at the top), `clear` leaves
// ten empty lines. The file stays ten lines and is replaced whole, under the wall's lock.

#include "doorhost/wall/wall_tool.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorhost/dos_file.h"
#include "doorhost/session/charset.h"
#include "doorhost/wall/wall_lock.h"

namespace wall_tool {
namespace {

constexpr size_t message_limit = 2 * dos_file::path_limit;
constexpr const char* data_file_name = "ZVK!LINE.DAT";
constexpr const char* usage_text =
    "usage: doorhost wall list|delete N|clear [--data-dir DIR]\n"
    "\n"
    "  list       prints the ten lines of the wall, 1 the oldest (top) to 10 the newest\n"
    "  delete N   takes line N out; the lines above it move down, an empty line comes in at\n"
    "             the top\n"
    "  clear      leaves ten empty lines\n"
    "  --data-dir DIR  where the wall file lives\n"
    "                  (default: $XDG_DATA_HOME/zvkline or ~/.local/share/zvkline)\n";

enum class Action { list, remove, clear };

struct Tool {
  Action action = Action::list;
  int line = 0;  // delete: 1..10
  char data_dir[dos_file::path_limit] = {};
  char wall[dos_file::path_limit] = {};
  char message[message_limit] = {};
  wall_lock::Wall lines;
};

Tool tool;

int usage_error(const char* message) {
  std::fprintf(stderr, "doorhost: %s (see doorhost wall --help)\n", message);
  return 2;
}

int failure(const char* message) {
  std::fprintf(stderr, "doorhost: %s\n", message);
  return 1;
}

// The same default as a visit's: $XDG_DATA_HOME/zvkline, else ~/.local/share/zvkline.
bool default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    std::snprintf(tool.data_dir, sizeof tool.data_dir, "%s/zvkline", xdg);
  } else if (home != nullptr && home[0] != '\0') {
    std::snprintf(tool.data_dir, sizeof tool.data_dir, "%s/.local/share/zvkline", home);
  } else {
    return false;
  }
  return true;
}

// Fills `tool` from the command line; an exit code other than -1 when it should end here.
int parse(int argc, const char* const* argv) {
  tool = Tool{};
  const char* action = nullptr;
  const char* line = nullptr;
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (std::strncmp(argument, "--data-dir", 10) == 0 &&
        (argument[10] == '\0' || argument[10] == '=')) {
      const char* value = argument[10] == '=' ? argument + 11 : (i + 1 < argc ? argv[++i] : "");
      if (value[0] == '\0') return usage_error("--data-dir needs a directory");
      if (std::strlen(value) >= sizeof tool.data_dir) return usage_error("--data-dir: too long");
      std::snprintf(tool.data_dir, sizeof tool.data_dir, "%s", value);
    } else if (argument[0] == '-') {
      std::snprintf(tool.message, sizeof tool.message, "unknown option \"%s\"", argument);
      return usage_error(tool.message);
    } else if (action == nullptr) {
      action = argument;
    } else if (line == nullptr && std::strcmp(action, "delete") == 0) {
      line = argument;
    } else {
      std::snprintf(tool.message, sizeof tool.message, "unexpected argument \"%s\"", argument);
      return usage_error(tool.message);
    }
  }
  if (action == nullptr) return usage_error("missing: list, delete N or clear");
  if (std::strcmp(action, "list") == 0) {
    tool.action = Action::list;
  } else if (std::strcmp(action, "clear") == 0) {
    tool.action = Action::clear;
  } else if (std::strcmp(action, "delete") == 0) {
    tool.action = Action::remove;
    bool number = line != nullptr && line[0] >= '1' && line[0] <= '9' &&
                  (line[1] == '\0' || (line[0] == '1' && line[1] == '0' && line[2] == '\0'));
    if (!number) return usage_error("delete needs a line number from 1 to 10");
    tool.line = std::atoi(line);
  } else {
    std::snprintf(tool.message, sizeof tool.message, "unknown wall command \"%s\"", action);
    return usage_error(tool.message);
  }
  if (tool.data_dir[0] == '\0' && !default_data_dir())
    return failure("no data directory: set HOME or XDG_DATA_HOME, or give --data-dir");
  return -1;
}

// A wall line for the sysop's terminal: control bytes are shown as \xNN, never sent raw, and
// such a line is marked with "!" after its number, since no caller can type one: it came from a
// hand edit or an import. Whether the line was marked.
bool print_line(int number, const char* text) {
  static char shown[4 * wall_lock::line_limit];
  static char out[charset::out_growth * sizeof shown];
  size_t length = 0;
  bool control = false;
  for (const char* at = text; *at != '\0'; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c == 0x7F) {
      length += static_cast<size_t>(std::snprintf(shown + length, 5, "\\x%02X", c));
      control = true;
    } else {
      shown[length++] = static_cast<char>(c);
    }
  }
  size_t out_length = charset::to_terminal(shown, length, out);
  std::printf(out_length > 0 ? "%2d%c %.*s\n" : "%2d\n", number, control ? '!' : ' ',
              static_cast<int>(out_length), out);
  return control;
}

int list() {
  if (!charset::start(charset::mode_for_codeset(nl_langinfo(CODESET)), tool.message,
                      sizeof tool.message))
    return failure(tool.message);
  wall_lock::Held held;
  if (!wall_lock::lock(tool.wall, false, held, tool.message, sizeof tool.message))
    return failure(tool.message);
  bool missing = false;
  char reason[256];
  bool read = wall_lock::read_wall(tool.wall, tool.lines, missing, reason, sizeof reason);
  wall_lock::unlock(held);
  if (!read) {
    std::snprintf(tool.message, sizeof tool.message, "cannot read the wall file %s: %s", tool.wall,
                  reason);
    return failure(tool.message);
  }
  if (missing)
    std::fprintf(stderr, "doorhost: no wall file %s yet; it reads as ten empty lines\n", tool.wall);
  char marked[4 * wall_lock::wall_size] = {};
  size_t marked_length = 0;
  for (int n = 0; n < wall_lock::wall_size; ++n) {
    if (print_line(n + 1, tool.lines.lines[n]))
      marked_length +=
          static_cast<size_t>(std::snprintf(marked + marked_length, sizeof marked - marked_length,
                                            "%s%d", marked_length > 0 ? ", " : "", n + 1));
  }
  if (std::fflush(stdout) != 0) return failure("cannot write the list");
  bool several = std::strchr(marked, ',') != nullptr;
  if (marked_length > 0)
    std::fprintf(stderr,
                 "doorhost: %s %s (marked !) %s control bytes, which no caller can type: edit the "
                 "file or use doorhost wall delete N\n",
                 several ? "lines" : "line", marked, several ? "hold" : "holds");
  return 0;
}

// delete and clear: the wall is read, changed and replaced while the lock is held.
int change() {
  wall_lock::Held held;
  if (!wall_lock::lock(tool.wall, true, held, tool.message, sizeof tool.message))
    return failure(tool.message);
  bool missing = false;
  char reason[256];
  bool done = wall_lock::read_wall(tool.wall, tool.lines, missing, reason, sizeof reason);
  if (done && missing && tool.action == Action::remove) {
    std::snprintf(reason, sizeof reason, "there is no wall file yet");
    done = false;
  }
  if (done && tool.action == Action::remove) {
    for (int n = tool.line - 1; n > 0; --n)
      std::memcpy(tool.lines.lines[n], tool.lines.lines[n - 1], wall_lock::line_limit);
    tool.lines.lines[0][0] = '\0';
  } else if (done) {
    tool.lines = wall_lock::Wall{};
  }
  if (done) done = wall_lock::write_wall(tool.wall, tool.lines, reason, sizeof reason);
  wall_lock::unlock(held);
  if (!done) {
    std::snprintf(tool.message, sizeof tool.message, "could not change the wall file %s: %s",
                  tool.wall, reason);
    return failure(tool.message);
  }
  if (tool.action == Action::remove) {
    std::printf("line %d deleted from %s\n", tool.line, tool.wall);
  } else {
    std::printf("%s cleared\n", tool.wall);
  }
  return 0;
}

}  // namespace

int run(int argc, const char* const* argv) {
  int ended = parse(argc, argv);
  if (ended >= 0) return ended;
  size_t length = std::strlen(tool.data_dir);
  while (length > 1 && tool.data_dir[length - 1] == '/') tool.data_dir[--length] = '\0';
  struct stat info {};
  if (stat(tool.data_dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::snprintf(tool.message, sizeof tool.message, "no data directory %s", tool.data_dir);
    return failure(tool.message);
  }
  int made = std::snprintf(tool.wall, sizeof tool.wall, "%s/%s", tool.data_dir, data_file_name);
  if (made < 0 || static_cast<size_t>(made) >= sizeof tool.wall)
    return failure("the data directory's path is too long");
  if (!dos_file::check_target(tool.wall, tool.message, sizeof tool.message))
    return failure(tool.message);
  return tool.action == Action::list ? list() : change();
}

}  // namespace wall_tool
