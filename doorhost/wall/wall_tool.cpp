// The wall tool: `list` prints the ten lines numbered from the oldest with their author and
// source from the record, `history [N]` the record's newest lines, `add TEXT` puts a line at the
// bottom as a caller's line goes in (and into the record, when there is one), `delete N` takes
// line N out and lets the lines above it move down (an empty line comes in at the top), `clear`
// leaves ten empty lines; both hide what they take off from the record's view. The file stays
// ten lines and is replaced whole, under the wall's lock. With --interbbs, list and history
// merge first.

#include "doorhost/wall/wall_tool.h"

#include <langinfo.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorhost/host/dos_file.h"
#include "doorhost/session/charset.h"
#include "doorhost/settings/settings_source.h"
#include "doorhost/settings/settings_warnings.h"
#include "doorhost/wall/record_open.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/wall/wall_owner.h"
#include "doorhost/wall/wall_record.h"
#include "doorhost/wall/wall_visit.h"

namespace wall_tool {
namespace {

constexpr size_t message_limit = 2 * dos_file::path_limit;
constexpr int default_history = 20;
constexpr const char* sysop_name = "sysop";  // the author of a line that `add` stores
constexpr const char* usage_text =
    "usage: doorhost wall list|history [N] [--data-dir DIR] [--interbbs FILE]\n"
    "       doorhost wall add TEXT [--data-dir DIR] [--settings FILE]\n"
    "       doorhost wall delete N|clear [--data-dir DIR]\n"
    "\n"
    "  list       prints the ten lines of the wall, 1 the oldest (top) to 10 the newest, each\n"
    "             with its author and source board when the record knows them\n"
    "  history [N]  prints the newest N lines of the record (default 20), the oldest first:\n"
    "             when, local (node, caller's address) or remote (origin, MSGID), author,\n"
    "             source and text; deleted lines are left out\n"
    "  add TEXT   puts TEXT on the wall as the newest line, as a caller's line goes in: printable\n"
    "             code page 437 characters (well-formed UTF-8 is converted), at most the line\n"
    "             length l of the settings; the oldest line goes (TEXT in quotes; -- before a\n"
    "             TEXT that starts with -)\n"
    "  delete N   takes line N out; the lines above it move down, an empty line comes in at\n"
    "             the top\n"
    "  clear      leaves ten empty lines\n"
    "  --data-dir DIR   where the wall file lives\n"
    "                   (default: $XDG_DATA_HOME/zvkline or ~/.local/share/zvkline)\n"
    "  --interbbs FILE  list and history first merge what other boards posted\n"
    "  --settings FILE  the door's settings, for add's line length (default: as for a visit)\n";

enum class Action { list, history, add, remove, clear };

struct Tool {
  Action action = Action::list;
  int line = 0;                                // delete: 1..10; history: how many
  const char* text = nullptr;                  // add: as given on the command line
  char line_text[wall_lock::line_limit] = {};  // add: the text in code page 437
  char data_dir[dos_file::path_limit] = {};
  char link[dos_file::path_limit] = {};
  char settings[dos_file::path_limit] = {};
  char wall[dos_file::path_limit] = {};
  char message[message_limit] = {};
  wall_lock::Wall lines;
  wall_record::Line about[wall_lock::wall_size];
  bool known[wall_lock::wall_size] = {};
  wall_record::Line history[wall_record::newest_limit];
  record_open::Told told;
  bool lines_missed = false;  // the record lacks wall lines that it could not take in
  SettingsPath settings_path = nullptr;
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
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    bool is_add = action != nullptr && std::strcmp(action, "add") == 0;
    if (is_add && tool.text == nullptr && (options_done || argument[0] != '-')) {
      tool.text = argument;
      continue;
    }
    if (is_add && tool.text == nullptr && std::strcmp(argument, "--") == 0) {
      options_done = true;
      continue;
    }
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
    } else if (std::strncmp(argument, "--settings", 10) == 0 &&
               (argument[10] == '\0' || argument[10] == '=')) {
      const char* value = argument[10] == '=' ? argument + 11 : (i + 1 < argc ? argv[++i] : "");
      if (value[0] == '\0') return usage_error("--settings needs a file");
      if (std::strlen(value) >= sizeof tool.settings) return usage_error("--settings: too long");
      std::snprintf(tool.settings, sizeof tool.settings, "%s", value);
    } else if (std::strncmp(argument, "--interbbs", 10) == 0 &&
               (argument[10] == '\0' || argument[10] == '=')) {
      const char* value = argument[10] == '=' ? argument + 11 : (i + 1 < argc ? argv[++i] : "");
      if (value[0] == '\0') return usage_error("--interbbs needs the link file");
      if (std::strlen(value) >= sizeof tool.link) return usage_error("--interbbs: too long");
      std::snprintf(tool.link, sizeof tool.link, "%s", value);
    } else if (argument[0] == '-') {
      std::snprintf(tool.message, sizeof tool.message, "unknown option \"%s\"", argument);
      return usage_error(tool.message);
    } else if (action == nullptr) {
      action = argument;
    } else if (line == nullptr &&
               (std::strcmp(action, "delete") == 0 || std::strcmp(action, "history") == 0)) {
      line = argument;
    } else {
      std::snprintf(tool.message, sizeof tool.message,
                    std::strcmp(action, "add") == 0
                        ? "unexpected argument \"%s\": add takes one TEXT, in quotes"
                        : "unexpected argument \"%s\"",
                    argument);
      return usage_error(tool.message);
    }
  }
  if (action == nullptr) return usage_error("missing: list, history, add TEXT, delete N or clear");
  if (tool.settings[0] != '\0' && std::strcmp(action, "add") != 0)
    return usage_error("--settings means something to add only");
  if (std::strcmp(action, "list") == 0) {
    tool.action = Action::list;
  } else if (std::strcmp(action, "add") == 0) {
    tool.action = Action::add;
    if (tool.text == nullptr) return usage_error("add needs the TEXT of the line");
  } else if (std::strcmp(action, "history") == 0) {
    tool.action = Action::history;
    tool.line = default_history;
    if (line != nullptr) {
      char* end = nullptr;
      long count = line[0] >= '1' && line[0] <= '9' ? std::strtol(line, &end, 10) : 0;
      if (end == nullptr || *end != '\0' || count < 1 || count > wall_record::newest_limit) {
        std::snprintf(tool.message, sizeof tool.message,
                      "history takes how many lines, from 1 to %d, not \"%s\"",
                      wall_record::newest_limit, line);
        return usage_error(tool.message);
      }
      tool.line = static_cast<int>(count);
    }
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
  if (tool.link[0] != '\0' && tool.action != Action::list && tool.action != Action::history)
    return usage_error(
        "--interbbs goes with list and history: a change works on the wall as it is");
  if (tool.data_dir[0] == '\0' && !default_data_dir())
    return failure("no data directory: set HOME or XDG_DATA_HOME, or give --data-dir");
  return -1;
}

// A code page 437 text for the sysop's terminal: control bytes are shown as \xNN, never sent
// raw; `control` tells whether there were any. The result stays good until the next call.
const char* for_terminal(const char* text, bool* control = nullptr) {
  static char shown[4 * wall_lock::line_limit];
  static char out[charset::out_growth * sizeof shown + 1];
  size_t length = 0;
  if (control != nullptr) *control = false;
  for (const char* at = text; *at != '\0'; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c == 0x7F) {
      length += static_cast<size_t>(std::snprintf(shown + length, 5, "\\x%02X", c));
      if (control != nullptr) *control = true;
    } else {
      shown[length++] = static_cast<char>(c);
    }
  }
  size_t out_length = charset::to_terminal(shown, length, out);
  out[out_length] = '\0';
  return out;
}

// A wall line, with its author and source when the record knows them. A line with control
// bytes is marked with "!" after its number, since no caller can type one: it came from a hand
// edit or an import. Whether the line was marked.
bool print_line(int number, const char* text) {
  bool control = false;
  const char* shown = for_terminal(text, &control);
  if (shown[0] != '\0') {
    std::printf("%2d%c %s", number, control ? '!' : ' ', shown);
  } else {
    std::printf("%2d", number);
  }
  const wall_record::Line& about = tool.about[number - 1];
  if (tool.known[number - 1] && (about.author[0] != '\0' || about.source[0] != '\0')) {
    std::printf("    (%s", for_terminal(about.author[0] != '\0' ? about.author : "?"));
    std::printf(about.source[0] != '\0' ? ", %s)" : ")", for_terminal(about.source));
  }
  std::printf("\n");
  return control;
}

// What the record's open did besides opening (mended, lines taken in), on stderr.
void tell_record() {
  tool.lines_missed = tool.lines_missed || tool.told.lines_missed;
  if (tool.told.mended[0] != '\0') std::fprintf(stderr, "doorhost: %s\n", tool.told.mended);
  if (tool.told.recovered[0] != '\0') std::fprintf(stderr, "doorhost: %s\n", tool.told.recovered);
  tool.told = record_open::Told{};
}

// The record of the data directory, when there is one; only add makes one. `locked`: the
// caller holds the wall's lock.
bool open_record(bool locked, bool make, bool& missing) {
  bool opened = locked ? record_open::open_locked(tool.data_dir, make, 0, nullptr, tool.told,
                                                  missing, tool.message, sizeof tool.message)
                       : record_open::open(tool.data_dir, make, tool.told, missing, tool.message,
                                           sizeof tool.message);
  tell_record();
  return opened;
}

// Which record line each wall line is; nothing known without a record.
bool match_record(bool locked, bool make) {
  for (bool& known : tool.known) known = false;
  bool missing = false;
  if (!open_record(locked, make, missing)) return missing;
  const char* lines[wall_lock::wall_size];
  for (int n = 0; n < wall_lock::wall_size; ++n) lines[n] = tool.lines.lines[n];
  bool matched = wall_record::match(lines, wall_lock::wall_size, 0, tool.about, tool.known,
                                    tool.message, sizeof tool.message);
  return matched;
}

// With --interbbs: what other boards posted comes onto the wall first.
bool merge_first() {
  if (tool.link[0] == '\0') return true;
  static char error[wall_merge::message_limit];
  if (!wall_visit::prepare(tool.link, tool.data_dir, "", error, sizeof error)) {
    std::snprintf(tool.message, sizeof tool.message, "%.4000s", error);
    return false;
  }
  wall_merge::Result result;
  if (!wall_visit::merge_now(result, nullptr, nullptr, error, sizeof error)) {
    std::snprintf(tool.message, sizeof tool.message, "InterBBS: nothing was merged: %.4000s",
                  error);
    return false;
  }
  if (result.lines > 0)
    std::fprintf(stderr, "doorhost: merged %d line%s from other boards first\n", result.lines,
                 result.lines == 1 ? "" : "s");
  return true;
}

// history without a record: fine for a wall that never held a line, not for one whose lines
// were stored where no record could be kept.
int no_record() {
  bool missing = false;
  char reason[256];
  int lines = 0;
  if (wall_lock::read_wall(tool.wall, tool.lines, missing, reason, sizeof reason)) {
    for (const char* line : tool.lines.lines) lines += line[0] != '\0' ? 1 : 0;
  }
  if (lines == 0) {
    std::fprintf(stderr, "doorhost: no record in %s yet: no line was stored since it came\n",
                 tool.data_dir);
    return 0;
  }
  std::fprintf(stderr,
               "doorhost: no record in %s, though the wall holds %d line%s: %s never "
               "recorded; the record is made with the next line stored, and takes %s in\n",
               tool.data_dir, lines, lines == 1 ? "" : "s", lines == 1 ? "it was" : "they were",
               lines == 1 ? "it" : "them");
  return 1;
}

void print_time(long long when) {
  time_t seconds = static_cast<time_t>(when);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  std::printf("%04d-%02d-%02d %02d:%02d UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
              utc.tm_hour, utc.tm_min);
}

int history() {
  if (!charset::start(charset::mode_for_codeset(nl_langinfo(CODESET)), tool.message,
                      sizeof tool.message))
    return failure(tool.message);
  if (!merge_first()) return failure(tool.message);
  bool missing = false;
  if (!open_record(false, false, missing)) {
    if (!missing) return failure(tool.message);
    return no_record();
  }
  int got = wall_record::newest(tool.history, tool.line, false, tool.message, sizeof tool.message);
  wall_record::close();
  if (got < 0) return failure(tool.message);
  for (int i = got - 1; i >= 0; --i) {
    const wall_record::Line& line = tool.history[i];
    std::printf("%6lld  ", line.id);
    print_time(line.added);
    if (line.recovered) {
      std::printf("  recovered from the wall");
    } else if (line.remote) {
      std::printf("  remote from %s", line.origin[0] != '\0' ? line.origin : "?");
    } else {
      std::printf("  local");
      if (line.node > 0) std::printf(", node %d", line.node);
      if (line.peer[0] != '\0') std::printf(", %s", for_terminal(line.peer));
    }
    std::printf("  %s", for_terminal(line.author[0] != '\0' ? line.author : "?"));
    if (line.source[0] != '\0') std::printf(" @ %s", for_terminal(line.source));
    if (line.msgid[0] != '\0') std::printf("  MSGID %s", for_terminal(line.msgid));
    std::printf("\n        %s\n", for_terminal(line.text));
  }
  if (std::fflush(stdout) != 0) return failure("cannot write the history");
  return tool.lines_missed ? 1 : 0;
}

int list() {
  if (!charset::start(charset::mode_for_codeset(nl_langinfo(CODESET)), tool.message,
                      sizeof tool.message))
    return failure(tool.message);
  if (!merge_first()) return failure(tool.message);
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
  bool matched = match_record(false, false);
  wall_record::close();
  if (!matched) std::fprintf(stderr, "doorhost: authors and sources unknown: %s\n", tool.message);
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

// add: the text in code page 437 and checked as the line editor checks a caller's line, against
// the line length the door reads from its settings. An exit code when it is refused, else -1.
int prepare_add() {
  char settings[dos_file::path_limit];
  if (!tool.settings_path(tool.settings, settings, sizeof settings, tool.message,
                          sizeof tool.message))
    return failure(tool.message);
  if (!settings_source::check(settings, tool.message, sizeof tool.message))
    return failure(tool.message);
  if (!charset::start(charset::mode_for_codeset(nl_langinfo(CODESET)), tool.message,
                      sizeof tool.message))
    return failure(tool.message);
  size_t given = std::strlen(tool.text);
  if (given + charset::typed_limit >= sizeof tool.line_text)
    return failure("the text is longer than any wall line");
  // Byte by byte as a caller's typing is read; no more bytes come after the last.
  int refused = 0;
  size_t length = 0;
  for (size_t i = 0; i < given; ++i)
    length += static_cast<size_t>(
        charset::take(static_cast<uint8_t>(tool.text[i]), tool.line_text + length, refused));
  if (charset::holding()) length += static_cast<size_t>(charset::release(tool.line_text + length));
  tool.line_text[length] = '\0';
  if (refused > 0) {
    return failure(
        "the text holds a character that code page 437 lacks; the wall keeps code page 437 "
        "characters only");
  }
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(tool.line_text[i]);
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(tool.message, sizeof tool.message,
                    "character %zu of the text is the control byte \\x%02X; a wall line takes "
                    "printable characters only, as a caller's does",
                    i + 1, c);
      return failure(tool.message);
    }
  }
  if (length == 0) return failure("the text is empty; an empty line adds nothing to the wall");
  int line_length = settings_warnings::line_length(settings);
  if (line_length == 0) {
    std::snprintf(tool.message, sizeof tool.message,
                  "the line length l in %s is 0: no line can go on the wall", settings);
    return failure(tool.message);
  }
  if (length > static_cast<size_t>(line_length)) {
    std::snprintf(tool.message, sizeof tool.message,
                  "the text has %zu characters; the line length l in %s is %d, the most a "
                  "caller may type",
                  length, settings, line_length);
    return failure(tool.message);
  }
  return -1;
}

// The sysop's line goes into the record as a local line of his; the wall keeps the line if
// that fails. A record that the add finds damaged is mended and the line added to the new one.
bool record_added() {
  static wall_record::Line line;
  line = wall_record::Line{};
  std::snprintf(line.text, sizeof line.text, "%s", tool.line_text);
  line.added = static_cast<long long>(std::time(nullptr));
  line.written = line.added;
  std::snprintf(line.author, sizeof line.author, "%s", sysop_name);
  if (wall_record::add(line, tool.message, sizeof tool.message)) return true;
  if (wall_record::trouble() != wall_record::Trouble::damaged) return false;
  static char damage[message_limit];
  std::snprintf(damage, sizeof damage, "%s", tool.message);
  bool missing = false;
  // The line is on the wall already: the new record takes in the lines above it.
  bool opened = record_open::open_locked(tool.data_dir, true, 1, damage, tool.told, missing,
                                         tool.message, sizeof tool.message);
  tell_record();
  return opened && wall_record::add(line, tool.message, sizeof tool.message);
}

// add, delete and clear: the wall is read, changed and replaced while the lock is held, so a
// visit that saves later puts its line onto this wall.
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
  // What goes off the wall goes out of the record's view too; the sysop's line goes into it,
  // which is made for it when there is none.
  bool adding = tool.action == Action::add;
  bool record_ready = done && match_record(true, adding) && wall_record::is_open();
  static char record_error[message_limit];
  record_error[0] = '\0';
  if (done && !record_ready && wall_record::trouble() != wall_record::Trouble::missing)
    std::snprintf(record_error, sizeof record_error, "%s", tool.message);
  if (!adding && record_error[0] != '\0')
    std::fprintf(stderr, "doorhost: the record's view stays as it is: %s\n", record_error);
  if (done && tool.action == Action::add) {
    for (int n = 0; n + 1 < wall_lock::wall_size; ++n)
      std::memcpy(tool.lines.lines[n], tool.lines.lines[n + 1], wall_lock::line_limit);
    std::memcpy(tool.lines.lines[wall_lock::wall_size - 1], tool.line_text, wall_lock::line_limit);
  } else if (done && tool.action == Action::remove) {
    for (int n = tool.line - 1; n > 0; --n)
      std::memcpy(tool.lines.lines[n], tool.lines.lines[n - 1], wall_lock::line_limit);
    tool.lines.lines[0][0] = '\0';
  } else if (done) {
    tool.lines = wall_lock::Wall{};
  }
  if (done) done = wall_lock::write_wall(tool.wall, tool.lines, reason, sizeof reason);
  for (int n = 0; done && n < wall_lock::wall_size; ++n) {
    bool gone = tool.action == Action::clear || n == tool.line - 1;
    if (!gone || !tool.known[n] || !record_ready) continue;
    if (!wall_record::hide(tool.about[n].id, tool.message, sizeof tool.message)) {
      std::fprintf(stderr,
                   "doorhost: the line is off the wall but still in the record's view: %s\n",
                   tool.message);
    }
  }
  bool recorded = !adding || !done || (record_ready && record_added());
  if (!recorded && record_ready)
    std::snprintf(record_error, sizeof record_error, "%s", tool.message);
  wall_record::close();
  wall_lock::unlock(held);
  if (!done) {
    std::snprintf(tool.message, sizeof tool.message, "could not change the wall file %s: %s",
                  tool.wall, reason);
    return failure(tool.message);
  }
  if (tool.action == Action::add) {
    std::printf("added to %s as line %d, the newest\n", tool.wall, wall_lock::wall_size);
    if (!recorded) {
      std::fflush(stdout);
      std::fprintf(stderr, "doorhost: the line is on the wall but not in its record: %s\n",
                   record_error);
      return 1;
    }
  } else if (tool.action == Action::remove) {
    std::printf("line %d deleted from %s\n", tool.line, tool.wall);
  } else {
    std::printf("%s cleared\n", tool.wall);
  }
  return 0;
}

}  // namespace

int run(int argc, const char* const* argv, SettingsPath settings_path) {
  int ended = parse(argc, argv);
  if (ended >= 0) return ended;
  tool.settings_path = settings_path;
  size_t length = std::strlen(tool.data_dir);
  while (length > 1 && tool.data_dir[length - 1] == '/') tool.data_dir[--length] = '\0';
  struct stat info {};
  if (stat(tool.data_dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::snprintf(tool.message, sizeof tool.message, "no data directory %s", tool.data_dir);
    return failure(tool.message);
  }
  if (!wall_owner::act_as_owner(tool.data_dir, "wall", tool.message, sizeof tool.message))
    return failure(tool.message);
  if (!wall_files::wall_path(tool.data_dir, tool.wall, sizeof tool.wall))
    return failure("the data directory's path is too long");
  if (!dos_file::check_target(tool.wall, tool.message, sizeof tool.message))
    return failure(tool.message);
  if (tool.action == Action::add) {
    int refused = prepare_add();
    if (refused >= 0) return refused;
  }
  if (tool.action == Action::history) return history();
  return tool.action == Action::list ? list() : change();
}

}  // namespace wall_tool
