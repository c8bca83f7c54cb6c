// The visit: defaults and checks first, then the plug-in loaded afresh, so the door's records
// start from their first values, both tables filled, the door run on the session, and the
// plug-in unloaded again. An early end (hang-up, idle, time up, signal) comes through on_end.

#include "doorhost/visit/visit.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "door/host/host_slots.h"
#include "doorhost/channels/ending.h"
#include "doorhost/host/dos_file.h"
#include "doorhost/host/host_ops.h"
#include "doorhost/host/monotonic.h"
#include "doorhost/host/plugin_loader.h"
#include "doorhost/session/charset.h"
#include "doorhost/session/charset_probe.h"
#include "doorhost/session/screen_frame.h"
#include "doorhost/settings/settings_source.h"
#include "doorhost/settings/settings_warnings.h"
#include "doorhost/visit/host_log.h"
#include "doorhost/visit/refusal.h"
#include "doorhost/wall/post_sender.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_visit.h"

namespace visit {
namespace {

constexpr size_t message_limit = 2 * options::path_limit;
constexpr size_t dir_limit = 242;  // the door's 255-character path must still take "\ZVK!LINE.DAT"
constexpr const char* plugin_name = "ZVK!LINE.PEX";
constexpr const char* settings_default = "etc/zvkline.ini";
// Where `make install` puts the plug-in and the sample settings, from doorhost's directory.
constexpr const char* installed_door = "../lib/zvkline/ZVK!LINE.PEX";
constexpr const char* installed_settings = "../share/zvkline/zvkline.ini";
constexpr uint32_t door_user_flag = 2;  // the bit of the user flags the door asks for
constexpr size_t early_limit = 256;     // what a caller may type while his terminal is tested

struct Visit {
  char door[options::path_limit] = {};
  char settings[options::path_limit] = {};
  char data_dir[options::path_limit] = {};
  uint8_t user_record[host_user_record_size] = {};
  char message[message_limit] = {};
  char early[early_limit] = {};  // typed while the terminal was tested, for the door
  size_t early_length = 0;
  Caller caller;
  settings_warnings::Found settings_found;
  int64_t started_s = 0;
  const char* charset_how = "";  // which rule chose the character set, for the log
  bool probed = false;           // the terminal was tested (its answers are in charset_probe)
};

Visit visit;

bool exists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

// `relative` from the directory of this program; false when that directory is unknown.
bool from_program_dir(const char* relative, char (&path)[options::path_limit]) {
  char dir[options::path_limit];
  ssize_t length = readlink("/proc/self/exe", dir, sizeof dir - 1);
  if (length <= 0) return false;
  dir[length] = '\0';
  char* slash = std::strrchr(dir, '/');
  if (slash != nullptr) *slash = '\0';
  int made = std::snprintf(path, sizeof path, "%s/%s", dir, relative);
  return made > 0 && static_cast<size_t>(made) < sizeof path;
}

// The plug-in that was built beside this program, else the one installed with it.
void default_door() {
  char installed[options::path_limit];
  if (!from_program_dir(plugin_name, visit.door)) {
    std::snprintf(visit.door, sizeof visit.door, "%s", plugin_name);
  } else if (!exists(visit.door) && from_program_dir(installed_door, installed) &&
             exists(installed)) {
    std::snprintf(visit.door, sizeof visit.door, "%s", installed);
  }
}

// etc/zvkline.ini below the current directory, else the sample installed with this program,
// else the one of the source tree.
void default_settings() {
  char installed[options::path_limit];
  if (exists(settings_default)) {
    std::snprintf(visit.settings, sizeof visit.settings, "%s", settings_default);
  } else if (from_program_dir(installed_settings, installed) && exists(installed)) {
    std::snprintf(visit.settings, sizeof visit.settings, "%s", installed);
  } else {
    std::snprintf(visit.settings, sizeof visit.settings, "%s/%s", DOORHOST_SOURCE_DIR,
                  settings_default);
  }
}

bool default_data_dir(char* error, size_t error_size) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    std::snprintf(visit.data_dir, sizeof visit.data_dir, "%s/zvkline", xdg);
  } else if (home != nullptr && home[0] != '\0') {
    std::snprintf(visit.data_dir, sizeof visit.data_dir, "%s/.local/share/zvkline", home);
  } else {
    std::snprintf(error, error_size,
                  "no data directory: set HOME or XDG_DATA_HOME, or give --data-dir");
    return false;
  }
  return true;
}

// Creates the directory and its parents as needed; false with the errno of the mkdir that failed
// in `failure`.
bool make_dirs(char* path, int& failure) {
  for (char* at = path + 1; *at != '\0'; ++at) {
    if (*at != '/') continue;
    *at = '\0';
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    failure = errno;
    *at = '/';
    if (!made) return false;
  }
  bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
  failure = errno;
  return made;
}

bool prepare_data_dir(char* error, size_t error_size) {
  if (!data_dir_name_ok(error, error_size)) return false;
  char path[options::path_limit + sizeof "/ZVK!LINE.DAT"];
  std::snprintf(path, sizeof path, "%s", visit.data_dir);
  struct stat info {};
  int failure = 0;
  const char* why = nullptr;
  if (!make_dirs(path, failure)) {
    why = "cannot make it";
  } else if (stat(visit.data_dir, &info) != 0) {
    failure = errno;
    why = "stat";
  } else if (!S_ISDIR(info.st_mode)) {
    std::snprintf(error, error_size, "cannot use the data directory %s: it is not a directory",
                  visit.data_dir);
    return false;
  } else if (access(visit.data_dir, W_OK | X_OK) != 0) {
    failure = errno;
    why = "this user cannot write in it";
  }
  if (why != nullptr) {
    std::snprintf(error, error_size, "cannot use the data directory %s: %s: %s", visit.data_dir,
                  why, std::strerror(failure));
    return false;
  }
  // The door creates a missing wall file; one that is there but unreadable must not be taken
  // for missing and overwritten with an empty wall.
  if (!wall_files::wall_path(visit.data_dir, path, sizeof path)) {
    std::snprintf(error, error_size, "data directory %s: the path is too long", visit.data_dir);
    return false;
  }
  return dos_file::check_target(path, error, error_size);
}

// Loads the plug-in and fills its tables; false with a message in `visit.message`.
bool load_door(plugin_loader::Plugin& plugin) {
  if (!plugin_loader::load(visit.door, plugin, visit.message, sizeof visit.message)) return false;
  host_ops::fill_common(plugin.slots);
  session::fill(plugin.slots);
  int empty = plugin_loader::first_empty_slot(plugin.slots);
  if (empty >= 0) {
    plugin_loader::unload(plugin);
    std::snprintf(visit.message, sizeof visit.message, "slot %d of %s stays empty", empty,
                  visit.door);
    return false;
  }
  return true;
}

using monotonic::now_ms;

void keep_early(const char* bytes, size_t length) {
  size_t room = early_limit - visit.early_length;
  if (length > room) length = room;  // typed far ahead of the door: let go, as a full queue does
  std::memcpy(visit.early + visit.early_length, bytes, length);
  visit.early_length += length;
}

// Tests the terminal: how it shows a UTF-8 character (`charset`), whether it has left and
// right margins (`margins`); false when the caller went away meanwhile. What he typed meanwhile
// is kept for the door.
bool probe_terminal(bool charset, bool margins) {
  const channel::Kind* channel = visit.caller.channel;
  charset_probe::reset();
  visit.probed = true;
  char request[64];
  int length =
      std::snprintf(request, sizeof request, "%s%s%s", charset ? "\r\xc3\xa9" : "",
                    margins ? charset_probe::margins_request : "", charset_probe::position_request);
  if (!channel->write(request, static_cast<size_t>(length))) return false;
  int64_t end = now_ms() + charset_probe::answer_wait_ms;
  char raw[early_limit];
  char kept[early_limit + charset_probe::held_limit];
  while (charset_probe::answer() == charset_probe::Answer::none) {
    int64_t left = end - now_ms();
    if (left <= 0) break;
    int got = channel->read(raw, sizeof raw, static_cast<int>(left));
    if (got < 0) return false;
    keep_early(kept, charset_probe::feed(raw, static_cast<size_t>(got), kept));
  }
  keep_early(kept, charset_probe::release(kept));
  return !charset || channel->write(charset_probe::cleanup, sizeof charset_probe::cleanup - 1);
}

// Whether the door's screen could be centred: a terminal wider than it, which is asked whether
// it has margins.
bool wants_margins() {
  return channel::terminal.columns > screen_frame::door_columns;
}

// The character set: as given; or for a caller's terminal the one its answer shows, else the
// one its type names (code page 437 when none was given: all a BBS says of its caller, in a drop
// file's emulation line, is ANSI or ASCII on a code page 437 terminal); for this program's own
// terminal the locale's. A BBS's pseudo-terminal is no terminal of ours: its locale is the BBS's.
// Says in `visit.charset_how` which rule chose it.
bool chosen_charset(charset::Mode& mode) {
  switch (visit.caller.charset) {
    case options::Charset::cp437:
      mode = charset::Mode::cp437;
      visit.charset_how = "--charset";
      return true;
    case options::Charset::utf8:
      mode = charset::Mode::utf8;
      visit.charset_how = "--charset";
      return true;
    default:
      break;
  }
  if (visit.caller.test_terminal && !probe_terminal(true, wants_margins())) return false;
  if (charset_probe::decided(charset_probe::answer(), mode)) {
    visit.charset_how = "the terminal's answer to the test";
  } else if (!visit.caller.test_terminal && channel::terminal.is_tty) {
    mode = charset::mode_for_codeset(nl_langinfo(CODESET));
    visit.charset_how = "the locale";
  } else {
    mode = charset::mode_for_terminal_type(channel::terminal.type);
    visit.charset_how =
        channel::terminal.type[0] != '\0' ? "the terminal type" : "no terminal type";
  }
  return true;
}

// The door's screen in the caller's terminal: kept to 25 rows on a taller one and, where the
// terminal has margins, centred on a wider one (asked now if the character set test did not).
// False when the caller went away meanwhile.
bool chosen_frame() {
  if (wants_margins() && !visit.probed && !probe_terminal(false, true)) return false;
  bool margins = visit.probed && charset_probe::margins() == charset_probe::Margins::offered;
  screen_frame::choose(channel::terminal.columns, channel::terminal.rows, margins);
  return true;
}

// The log's line on what the caller got: his terminal, the character set and the rule that
// chose it, the door's screen in the terminal.
void log_terminal(charset::Mode mode) {
  char who[3 * refusal::name_limit];
  refusal::describe(who, sizeof who);
  const channel::Terminal& terminal = channel::terminal;
  char size[32] = "of unknown size";
  if (terminal.columns > 0 && terminal.rows > 0)
    std::snprintf(size, sizeof size, "%dx%d", terminal.columns, terminal.rows);
  char screen[96] = "";
  if (screen_frame::tall() || wants_margins()) {
    const char* across = screen_frame::centred() ? "centred"
                         : wants_margins()       ? "at the left edge (no margins)"
                                                 : "";
    std::snprintf(screen, sizeof screen, ", the door's screen %s%s%s", across,
                  across[0] != '\0' && screen_frame::tall() ? " and " : "",
                  screen_frame::tall() ? "kept to rows 1-25" : "");
  }
  char text[host_log::line_limit];
  std::snprintf(text, sizeof text, "%s: terminal %s %s, %s by %s%s", who,
                terminal.type[0] != '\0' ? terminal.type : "(no type)", size,
                mode == charset::Mode::utf8 ? "UTF-8" : "code page 437", visit.charset_how, screen);
  // A node's line goes to the server's standard error too, as the server's own lines do.
  if (visit.caller.log_visit) {
    host_log::to_log_only("%s", text);
  } else {
    host_log::line("%s", text);
  }
}

int fail(const char* message) {
  return refusal::fail(message);
}

int64_t now_s() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// The log's line at the end of a visit that logs itself (a node's is the server's).
void log_end(int exit_status_or_signal, bool by_signal) {
  if (!visit.caller.log_visit) return;
  char who[3 * refusal::name_limit];
  refusal::describe(who, sizeof who);
  char how[96];
  // The same words as the server's log for its nodes (a signal is the low bits of a status).
  describe_exit(by_signal ? exit_status_or_signal : exit_status_or_signal << 8, false, how,
                sizeof how);
  host_log::to_log_only("%s left after %lld s: %s", who,
                        static_cast<long long>(now_s() - visit.started_s), how);
}

// What is left to do at the end of every visit, early or not. The wall's problems (a record or
// a post that failed after the line was stored) are told here, so that none is lost.
void close_visit() {
  host_ops::end_visit();
  wall_visit::finish();
  for (int i = 0; i < wall_visit::problem_count(); ++i)
    std::fprintf(stderr, "doorhost: %s\n", wall_visit::problem(i));
  visit.caller.channel->finish();
  if (visit.caller.status_keeper != nullptr) visit.caller.status_keeper->withdraw();
}

// A save that failed is told to the caller still online at once, on his last row.
void on_save_failure(const char* /*failure*/) {
  session::notify(" Your line could not be stored: the board could not save the wall. ");
}

void on_end(session::Ending how, int signal_number) {
  close_visit();
  if (how == session::Ending::hung_up && !visit.caller.quiet_hang_up)
    std::fprintf(stderr, "doorhost: the terminal went away; the visit ends\n");
  // However the visit ends, a line that could not be stored is reported and the status says so.
  if (dos_file::write_failure()[0] != '\0') {
    log_end(exit_failed, false);
    refusal::fail_at_end(dos_file::write_failure());
    std::fflush(nullptr);
    _exit(exit_failed);
  }
  std::fflush(nullptr);
  switch (how) {
    case session::Ending::signal:
      log_end(signal_number, true);
      ending::die_of(signal_number);
    case session::Ending::idle:
      log_end(exit_idle, false);
      _exit(exit_idle);
    case session::Ending::time_up:
      log_end(exit_time_up, false);
      _exit(exit_time_up);
    case session::Ending::hung_up:
      log_end(exit_hung_up, false);
      _exit(exit_hung_up);
    case session::Ending::left:
      log_end(exit_left, false);
      _exit(exit_left);
  }
  _exit(exit_failed);
}

void on_announce(const char* name) {
  if (visit.caller.status_keeper != nullptr) visit.caller.status_keeper->update_door(name);
}

void on_terminal() {
  if (visit.caller.status_keeper == nullptr) return;
  visit.caller.status_keeper->update_terminal(channel::terminal.type, channel::terminal.columns,
                                              channel::terminal.rows);
}

// What the door will make of its settings, said before any caller comes.
void warn_of_settings() {
  settings_warnings::Found& found = visit.settings_found;
  settings_warnings::look(visit.settings, found);
  for (int i = 0; i < found.count; ++i) {
    settings_warnings::describe(visit.settings, found.warnings[i], visit.message,
                                sizeof visit.message);
    if (refusal::stderr_only_for_log())
      host_log::to_log_only("warning: %s", visit.message);
    else
      host_log::line("warning: %s", visit.message);
  }
}

// The door ends a visit at once, before it shows anything, when the caller's user flags lack
// the bit it asks for; the sysop hears why.
void log_missing_user_flag() {
  if ((options::given.user_flags & door_user_flag) != 0 || session::announced()[0] != '\0') return;
  char node[32] = "";
  if (visit.caller.status.node > 0)
    std::snprintf(node, sizeof node, "node %d: ", visit.caller.status.node);
  host_log::line(
      "%sthe door ended at once: the caller's user flags (%u) lack bit value %u, which the door "
      "asks for (give --user-flags with it set, e.g. --user-flags %u)",
      node, options::given.user_flags, door_user_flag, options::given.user_flags | door_user_flag);
}

}  // namespace

bool data_dir_name_ok(char* error, size_t error_size) {
  size_t length = std::strlen(visit.data_dir);
  while (length > 1 && visit.data_dir[length - 1] == '/') visit.data_dir[--length] = '\0';
  if (std::strchr(visit.data_dir, '\\') != nullptr) {
    std::snprintf(error, error_size,
                  "data directory %s: a backslash cannot stand in it, the door takes it for a "
                  "separator",
                  visit.data_dir);
    return false;
  }
  if (length > dir_limit) {
    std::snprintf(error, error_size,
                  "data directory %s: longer than %zu characters, the door cannot name its file "
                  "in it",
                  visit.data_dir, dir_limit);
    return false;
  }
  return true;
}

bool work_out_paths(char* error, size_t error_size) {
  if (options::given.door[0] != '\0') {
    std::snprintf(visit.door, sizeof visit.door, "%s", options::given.door);
  } else {
    default_door();
  }
  if (options::given.settings[0] != '\0') {
    std::snprintf(visit.settings, sizeof visit.settings, "%s", options::given.settings);
  } else {
    default_settings();
  }
  if (options::given.data_dir[0] != '\0') {
    std::snprintf(visit.data_dir, sizeof visit.data_dir, "%s", options::given.data_dir);
  } else if (!default_data_dir(error, error_size)) {
    return false;
  }
  return true;
}

bool check_door(char* error, size_t error_size) {
  plugin_loader::Plugin plugin;
  if (!load_door(plugin)) {
    std::snprintf(error, error_size, "%s", visit.message);
    return false;
  }
  plugin_loader::unload(plugin);
  return true;
}

bool prepare_files(char* error, size_t error_size) {
  if (!work_out_paths(error, error_size)) return false;
  if (!settings_source::check(visit.settings, error, error_size)) return false;
  warn_of_settings();
  if (!prepare_data_dir(error, error_size)) return false;
  // Posts are written by doorhost run again as their sender, with the log this process has.
  char program[options::path_limit] = {};
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length > 0) program[length] = '\0';
  post_sender::configure(program, options::given.log,
                         options::given.command == options::Command::telnet);
  return wall_visit::prepare(options::given.interbbs, visit.data_dir, visit.settings, error,
                             error_size);
}

bool prepare(char* error, size_t error_size) {
  if (!prepare_files(error, error_size)) return false;
  return check_door(error, error_size);
}

const char* door_path() {
  return visit.door;
}

const char* settings_path() {
  return visit.settings;
}

void use_settings(const char* path) {
  std::snprintf(visit.settings, sizeof visit.settings, "%s", path);
}

const char* data_dir() {
  return visit.data_dir;
}

const caller_status::Status& caller_status() {
  return visit.caller.status;
}

namespace {

// A visit that ends before the door runs: the plug-in goes and the channel is given back, then
// a failure is told (visit.message).
enum class Early { left, closed, hung_up, failed };

int end_early(plugin_loader::Plugin& plugin, Early how) {
  plugin_loader::unload(plugin);
  visit.caller.channel->finish();
  switch (how) {
    case Early::left:
      return exit_left;
    case Early::closed:
      return exit_closed_early;
    case Early::hung_up:
      if (visit.caller.log_visit) {
        char who[3 * refusal::name_limit];
        refusal::describe(who, sizeof who);
        host_log::to_log_only("%s hung up before the door started (%s)", who,
                              visit.caller.channel->name);
      }
      return exit_hung_up;
    case Early::failed:
      break;
  }
  return fail(visit.message);
}

}  // namespace

int run(const Caller& caller) {
  visit.caller = caller;
  visit.started_s = now_s();
  ending::install();
  ending::on_crash(dos_file::discard_writes_on_signal);
  if (caller.status_keeper != nullptr) ending::on_crash(caller.status_keeper->withdraw_on_signal);
  dos_file::on_failure(on_save_failure);
  char wall_path[options::path_limit + 16];
  wall_files::wall_path(visit.data_dir, wall_path, sizeof wall_path);
  dos_file::remove_stale_temps(wall_path);

  plugin_loader::Plugin plugin;
  if (!load_door(plugin)) return fail(visit.message);
  channel::Start start = caller.start;
  start.want_terminal_type = caller.charset == options::Charset::automatic;
  channel::Started started = caller.channel->start(start, visit.message, sizeof visit.message);
  if (started != channel::Started::ready) {
    Early how = started == channel::Started::declined ? Early::left
                : started == channel::Started::closed ? Early::closed
                                                      : Early::failed;
    return end_early(plugin, how);
  }
  visit.early_length = 0;
  visit.probed = false;
  charset::Mode mode = charset::Mode::cp437;
  if (!chosen_charset(mode) || !chosen_frame()) return end_early(plugin, Early::hung_up);
  if (!charset::start(mode, visit.message, sizeof visit.message))
    return end_early(plugin, Early::failed);
  if (caller.status_keeper != nullptr) {
    caller_status::Status status = caller.status;
    status.pid = getpid();
    status.since = std::time(nullptr);
    std::snprintf(status.terminal, sizeof status.terminal, "%s", channel::terminal.type);
    status.columns = channel::terminal.columns;
    status.rows = channel::terminal.rows;
    if (!caller.status_keeper->publish(caller.run_dir, status, visit.message, sizeof visit.message))
      return end_early(plugin, Early::failed);
  }

  std::memset(visit.user_record, 0, sizeof visit.user_record);
  std::memcpy(visit.user_record + host_user_flags_offset, &options::given.user_flags,
              sizeof options::given.user_flags);
  plugin.vars[host_user_var] = visit.user_record;
  plugin.vars[host_dir_var] = visit.data_dir;
  host_ops::start_rand(static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(getpid())
                                                                       << 16);
  if (caller.log_visit) {
    char who[3 * refusal::name_limit];
    refusal::describe(who, sizeof who);
    host_log::to_log_only("%s came in (%s)", who, caller.channel->name);
  }
  log_terminal(mode);
  session::reset(caller.channel, caller.limits, on_end, on_announce, on_terminal);
  wall_visit::Caller wall_caller;
  wall_caller.node = caller.status.node;
  wall_caller.peer = caller.status.peer;
  wall_caller.alias = caller.status.user;
  wall_visit::start(wall_caller);
  session::take_early(visit.early, visit.early_length);
  char* argv[] = {visit.settings, nullptr};
  plugin.entry(1, argv);
  session::finish();
  close_visit();
  log_missing_user_flag();  // with the terminal given back, so the line stands on its own
  plugin_loader::unload(plugin);
  if (dos_file::write_failure()[0] != '\0') {
    log_end(exit_failed, false);
    return refusal::fail_at_end(dos_file::write_failure());
  }
  if (wall_visit::problem_count() > 0) {
    log_end(exit_failed, false);
    return exit_failed;
  }
  log_end(exit_left, false);
  return exit_left;
}

const char* describe_exit(int status, bool shutting_down, char* out, size_t size) {
  if (WIFSIGNALED(status)) {
    int number = WTERMSIG(status);
    if (number == SIGTERM && shutting_down) {
      std::snprintf(out, size, "ended by the server's shutdown");
    } else if (number == SIGHUP) {
      std::snprintf(out, size, "hung up (SIGHUP)");
    } else {
      std::snprintf(out, size, "ended by signal %d (%s)", number, strsignal(number));
    }
    return out;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  switch (code) {
    case exit_left:
      std::snprintf(out, size, "left the door");
      break;
    case exit_hung_up:
      std::snprintf(out, size, "hung up");
      break;
    case exit_idle:
      std::snprintf(out, size, "idle time-out");
      break;
    case exit_time_up:
      std::snprintf(out, size, "time up");
      break;
    case exit_closed_early:
      std::snprintf(out, size, "closed before the visit began");
      break;
    default:
      std::snprintf(out, size, "failed (exit status %d)", code);
      break;
  }
  return out;
}

}  // namespace visit
