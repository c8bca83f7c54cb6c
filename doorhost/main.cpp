// doorhost's entry: `doorhost local` works out its defaults, checks everything it can see before
// the visit (options, settings file, data directory, plug-in), then loads the plug-in afresh,
// fills both tables, runs one visit on this terminal and unloads it again.

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "door/host/host_slots.h"
#include "doorhost/charset.h"
#include "doorhost/dos_file.h"
#include "doorhost/host_ops.h"
#include "doorhost/local_session.h"
#include "doorhost/options.h"
#include "doorhost/plugin_loader.h"
#include "doorhost/server/wall_tool.h"
#include "doorhost/settings_source.h"
#include "doorhost/terminal.h"

namespace {

constexpr size_t message_limit = 2 * options::path_limit;
constexpr size_t dir_limit = 242;  // the door's 255-character path must still take "\ZVK!LINE.DAT"
constexpr const char* plugin_name = "ZVK!LINE.PEX";
constexpr const char* settings_default = "etc/zvkline.ini";
// Where `make install` puts the plug-in and the sample settings, from doorhost's directory.
constexpr const char* installed_door = "../lib/zvkline/ZVK!LINE.PEX";
constexpr const char* installed_settings = "../share/zvkline/zvkline.ini";
constexpr const char* data_file_name = "ZVK!LINE.DAT";

struct Visit {
  char door[options::path_limit] = {};
  char settings[options::path_limit] = {};
  char data_dir[options::path_limit] = {};
  uint8_t user_record[host_user_record_size] = {};
  char message[message_limit] = {};
};

Visit visit;

int fail(const char* message) {
  std::fprintf(stderr, "doorhost: %s\n", message);
  return 1;
}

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

bool default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    std::snprintf(visit.data_dir, sizeof visit.data_dir, "%s/zvkline", xdg);
  } else if (home != nullptr && home[0] != '\0') {
    std::snprintf(visit.data_dir, sizeof visit.data_dir, "%s/.local/share/zvkline", home);
  } else {
    std::snprintf(visit.message, sizeof visit.message,
                  "no data directory: set HOME or XDG_DATA_HOME, or give --data-dir");
    return false;
  }
  return true;
}

// Creates the directory and its parents as needed.
bool make_dirs(char* path) {
  for (char* at = path + 1; *at != '\0'; ++at) {
    if (*at != '/') continue;
    *at = '\0';
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    *at = '/';
    if (!made) return false;
  }
  return mkdir(path, 0700) == 0 || errno == EEXIST;
}

bool prepare_data_dir() {
  size_t length = std::strlen(visit.data_dir);
  while (length > 1 && visit.data_dir[length - 1] == '/') visit.data_dir[--length] = '\0';
  if (std::strchr(visit.data_dir, '\\') != nullptr) {
    std::snprintf(visit.message, sizeof visit.message,
                  "data directory %s: a backslash cannot stand in it, the door takes it for a "
                  "separator",
                  visit.data_dir);
    return false;
  }
  if (length > dir_limit) {
    std::snprintf(visit.message, sizeof visit.message,
                  "data directory %s: longer than %zu characters, the door cannot name its file "
                  "in it",
                  visit.data_dir, dir_limit);
    return false;
  }
  char path[options::path_limit];
  std::snprintf(path, sizeof path, "%s", visit.data_dir);
  struct stat info {};
  if (!make_dirs(path) || stat(visit.data_dir, &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(visit.data_dir, W_OK | X_OK) != 0) {
    std::snprintf(visit.message, sizeof visit.message, "cannot use the data directory %s: %s",
                  visit.data_dir, errno != 0 ? std::strerror(errno) : "not a writable directory");
    return false;
  }
  // The door creates a missing wall file; one that is there but unreadable must not be taken
  // for missing and overwritten with an empty wall.
  std::snprintf(path, sizeof path, "%s/%s", visit.data_dir, data_file_name);
  return dos_file::check_target(path, visit.message, sizeof visit.message);
}

charset::Mode chosen_charset() {
  if (options::given.charset == options::Charset::cp437) return charset::Mode::cp437;
  if (options::given.charset == options::Charset::utf8) return charset::Mode::utf8;
  return charset::mode_for_codeset(nl_langinfo(CODESET));
}

// One visit: the plug-in is loaded afresh, so the door's records start from their first values.
int run_visit() {
  plugin_loader::Plugin plugin;
  if (!plugin_loader::load(visit.door, plugin, visit.message, sizeof visit.message))
    return fail(visit.message);
  host_ops::fill_common(plugin.slots);
  local_session::fill(plugin.slots);
  int empty = plugin_loader::first_empty_slot(plugin.slots);
  if (empty >= 0) {
    plugin_loader::unload(plugin);
    std::snprintf(visit.message, sizeof visit.message, "slot %d of %s stays empty", empty,
                  visit.door);
    return fail(visit.message);
  }
  std::memcpy(visit.user_record + host_user_flags_offset, &options::given.user_flags,
              sizeof options::given.user_flags);
  plugin.vars[host_user_var] = visit.user_record;
  plugin.vars[host_dir_var] = visit.data_dir;

  if (!terminal::start(STDIN_FILENO, STDOUT_FILENO, visit.message, sizeof visit.message)) {
    plugin_loader::unload(plugin);
    return fail(visit.message);
  }
  host_ops::start_rand(static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(getpid())
                                                                       << 16);
  local_session::reset(options::given.delay_scale);
  char* argv[] = {visit.settings, nullptr};
  plugin.entry(1, argv);
  host_ops::end_visit();
  terminal::restore();
  plugin_loader::unload(plugin);
  if (dos_file::write_failure()[0] != '\0') return fail(dos_file::write_failure());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc >= 2 && std::strcmp(argv[1], "wall") == 0) return wall_tool::run(argc, argv);
  if (!options::parse(argc, argv, visit.message, sizeof visit.message)) {
    std::fprintf(stderr, "doorhost: %s\n", visit.message);
    return 2;
  }
  if (options::given.help) {
    std::fputs(options::usage(), stdout);
    return 0;
  }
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
  } else if (!default_data_dir()) {
    return fail(visit.message);
  }
  if (!settings_source::check(visit.settings, visit.message, sizeof visit.message))
    return fail(visit.message);
  errno = 0;
  if (!prepare_data_dir()) return fail(visit.message);
  if (!charset::start(chosen_charset(), visit.message, sizeof visit.message))
    return fail(visit.message);
  return run_visit();
}
