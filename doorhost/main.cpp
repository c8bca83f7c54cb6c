// doorhost's entry: the command picks the channel a visit runs on (this terminal, standard I/O,
// the socket a DOOR32.SYS names, the caller a DOOR.SYS or DORINFOn.DEF describes, a connection
// to a BBS's door port) or starts the telnet node server, lists the nodes online, checks the
// files a visit reads, or hands over to the wall tool or the InterBBS import. Every mode checks
// what it can before any caller comes; a visit under a BBS that cannot start tells the log,
// stderr and the caller why.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "doorhost/bbs/door32_file.h"
#include "doorhost/bbs/drop_file.h"
#include "doorhost/channels/channel.h"
#include "doorhost/channels/fd_io.h"
#include "doorhost/channels/net_address.h"
#include "doorhost/channels/ssh_keys.h"
#include "doorhost/host/dos_file.h"
#include "doorhost/options.h"
#include "doorhost/server/node_server.h"
#include "doorhost/server/node_status.h"
#include "doorhost/server/settings_watch.h"
#include "doorhost/server/who.h"
#include "doorhost/visit/check.h"
#include "doorhost/visit/host_log.h"
#include "doorhost/visit/refusal.h"
#include "doorhost/visit/visit.h"
#include "doorhost/wall/interbbs_tool.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_owner.h"
#include "doorhost/wall/wall_tool.h"
#include "doorhost/wall/wall_watch.h"
#include "doorhost/web/web_front.h"
#include "doorhost/web/web_request.h"
#include "doorhost/web/web_server.h"
#include "version/version.h"

namespace {

constexpr size_t message_limit = 2 * options::path_limit;
constexpr int connect_timeout_ms = 5000;

struct Main {
  char message[message_limit] = {};
  char run_dir[node_status::path_limit] = {};
  drop_file::Drop drop;
  refusal::Who who;
  char wall_file[options::path_limit + 16] = {};  // the server sweeps its stale temporary files
};

Main state;

int fail(const char* message) {
  return refusal::fail(message);
}

// Who the visit is for: -N, --user and --peer, or what the mode knows in their place.
void start_who(const char* peer) {
  state.who = refusal::Who{};
  if (options::given.node >= 0) state.who.node = options::given.node;
  std::snprintf(state.who.user, sizeof state.who.user, "%s", options::given.user);
  std::snprintf(state.who.peer, sizeof state.who.peer, "%s",
                options::given.peer[0] != '\0' ? options::given.peer : peer);
  refusal::set_who(state.who);
}

// A line of the sender of queued posts, or of the InterBBS watch, to stderr and the log.
void log_line(const char* text, void*) {
  host_log::line("%s", text);
}
void log_watch_line(const char* text) {
  host_log::line("%s", text);
}

// The log is opened before anything else can fail, so that every failure reaches it.
bool open_log() {
  refusal::set_pause_scale(options::given.delay_scale);
  return host_log::open(options::given.log, state.message, sizeof state.message);
}

// The options every visit shares; a visit for a BBS also keeps a node status.
visit::Caller caller_for(const char* kind_name) {
  visit::Caller caller;
  caller.channel = channel::find(kind_name);
  caller.charset = options::charset();
  caller.limits.delay_scale = options::given.delay_scale;
  caller.limits.idle_timeout_s = options::idle_timeout_s();
  caller.run_dir = state.run_dir;
  if (options::given.command != options::Command::local)
    caller.status_keeper = &node_status::keeper;
  caller.quiet_hang_up = options::given.command != options::Command::local;
  caller.log_visit = options::given.command != options::Command::telnet;
  caller.test_terminal = options::given.command != options::Command::local;
  caller.status.node = state.who.node;
  std::snprintf(caller.status.user, sizeof caller.status.user, "%s", state.who.user);
  std::snprintf(caller.status.peer, sizeof caller.status.peer, "%s", state.who.peer);
  return caller;
}

bool prepare(bool with_run_dir) {
  if (!visit::prepare(state.message, sizeof state.message)) return false;
  if (!with_run_dir) return true;
  return node_status::prepare_run_dir(options::given.run_dir, state.run_dir, sizeof state.run_dir,
                                      state.message, sizeof state.message);
}

// The drop file says where the caller is: standard I/O (local, and every DOOR.SYS and DORINFO
// caller, whom the BBS relays), or the socket of a DOOR32.SYS that this process inherited.
int run_drop_file(bool door32_only) {
  start_who("local");
  refusal::aim(STDOUT_FILENO);  // until the drop file names the caller's socket
  if (!open_log()) return fail(state.message);
  bool loaded = false;
  if (door32_only) {
    door32_file::DropFile door32;
    loaded = door32_file::load(options::given.target, door32, state.message, sizeof state.message);
    if (loaded) drop_file::from_door32(door32, state.drop);
  } else {
    loaded =
        drop_file::load(options::given.target, state.drop, state.message, sizeof state.message);
  }
  if (!loaded) return fail(state.message);
  const drop_file::Drop& drop = state.drop;
  const char* form = drop_file::form_name(drop.form);
  bool door32 = drop.form == drop_file::Form::door32;
  // WWIV on Linux writes comm type 0 with its caller's socket on line 2, and leaves the socket
  // open for the door; the standard descriptors stay what comm type 0 means.
  bool local_socket = door32 && drop.comm == door32_file::Comm::local &&
                      drop.handle > STDERR_FILENO && fd_io::is_socket(drop.handle);
  bool on_socket = door32 && (drop.comm == door32_file::Comm::telnet || local_socket);
  // A drop file's name for the caller wins over --user; its node gives way to -N.
  if (drop.user[0] != '\0')
    std::snprintf(state.who.user, sizeof state.who.user, "%.40s", drop.user);
  if (options::given.node < 0) state.who.node = drop.node;
  // A DOOR.SYS or DORINFO caller on a COM port is a remote caller whom the BBS relays.
  bool relayed = drop.form != drop_file::Form::door32 && drop.port != 0;
  if (relayed && options::given.peer[0] == '\0')
    std::snprintf(state.who.peer, sizeof state.who.peer, "stdio");
  if (on_socket && fd_io::is_socket(drop.handle)) {
    refusal::aim(drop.handle);
    if (options::given.peer[0] == '\0')
      net_address::describe_peer(drop.handle, state.who.peer, sizeof state.who.peer);
  }
  refusal::set_who(state.who);
  char who[3 * refusal::name_limit];
  refusal::describe(who, sizeof who);
  if (local_socket)
    host_log::to_log_only(
        "%s: DOOR32.SYS gives comm type 0 with a socket on line 2, as WWIV writes it: the visit "
        "runs on socket %d",
        who, drop.handle);
  if (door32 && drop.comm == door32_file::Comm::serial)
    return fail(
        "DOOR32.SYS gives a serial line (comm type 1); doorhost serves local (0) and telnet (2) "
        "callers only");
  if (on_socket && !fd_io::is_socket(drop.handle)) {
    std::snprintf(state.message, sizeof state.message,
                  "DOOR32.SYS line 2 gives socket %d, which is not a socket this process "
                  "inherited: the BBS keeps the caller's connection itself. Run `doorhost stdio` "
                  "where the BBS puts the caller on standard I/O (ENiGMA io: stdio), or `doorhost "
                  "connect localhost:PORT` with the port the BBS opens for the door (ENiGMA io: "
                  "socket, {srvPort})",
                  drop.handle);
    return refusal::fail(state.message, "the BBS handed over no connection the door can use");
  }
  // Standard I/O that carries nothing would end the visit at once as a hang-up.
  if (!on_socket && (!fd_io::carries_bytes(STDIN_FILENO) || !fd_io::carries_bytes(STDOUT_FILENO))) {
    std::snprintf(state.message, sizeof state.message,
                  "the %s puts the caller on standard I/O (%s), but standard %s is /dev/null or "
                  "closed%s: the BBS handed over no caller. Run the door the way the BBS hands "
                  "over its callers (its STDIO or socket mode; `doorhost connect localhost:PORT` "
                  "for a port it opens)",
                  form,
                  door32           ? "comm type 0"
                  : drop.port == 0 ? "COM0, local"
                                   : "the COM port is relayed",
                  fd_io::carries_bytes(STDIN_FILENO) ? "output" : "input",
                  door32 ? " and line 2 names no socket of this process" : "");
    return refusal::fail(state.message, "the BBS handed over no connection the door can use");
  }
  if (drop.graphics == drop_file::Graphics::ascii) {
    host_log::to_log_only(
        "%s: the %s says the caller has no ANSI; the door shows ANSI all the same", who, form);
  }
  if (!prepare(true)) return fail(state.message);
  const char* kind = !on_socket                                      ? "stdio"
                     : options::given.socket == options::Socket::raw ? "raw-handed"
                                                                     : "telnet-handed";
  visit::Caller caller = caller_for(kind);
  caller.start.fd = on_socket ? drop.handle : -1;
  if (drop.minutes_left >= 0) caller.limits.time_left_s = drop.minutes_left * 60;
  return visit::run(caller);
}

// Connects first, so that a visit that cannot start can tell the caller behind the port.
int run_connect() {
  start_who(options::given.target);
  if (!open_log()) return fail(state.message);
  int fd = net_address::connect_to(options::given.target, connect_timeout_ms, state.message,
                                   sizeof state.message);
  if (fd < 0) return fail(state.message);
  refusal::aim(fd);
  if (!prepare(true)) return fail(state.message);
  visit::Caller caller = caller_for("raw");
  caller.start.fd = fd;
  return visit::run(caller);
}

web_server::Config web_config;

// A new web process, when the last one died.
bool restart_web(int& handoff, char* error, size_t error_size) {
  return web_front::start(web_config, handoff, error, error_size);
}

// The web listener's process, started before any other listener so that it holds none of theirs.
bool start_web() {
  web_server::Config& config = web_config;
  if (!web_server::parse_listen(options::given.web, config, state.message, sizeof state.message))
    return false;
  web_request::reset();
  for (int i = 0; i < options::given.web_origin_count; ++i) {
    if (!web_request::allow_origin(options::given.web_origins[i], state.message,
                                   sizeof state.message))
      return false;
  }
  for (int i = 0; i < options::given.web_host_count; ++i) {
    if (!web_request::allow_host(options::given.web_hosts[i], state.message, sizeof state.message))
      return false;
  }
  config.trust_proxy = options::given.trust_proxy;
  std::snprintf(config.data_dir, sizeof config.data_dir, "%s", visit::data_dir());
  std::snprintf(config.settings, sizeof config.settings, "%s", visit::settings_path());
  int handoff = -1;
  if (!web_front::start(config, handoff, state.message, sizeof state.message)) return false;
  char address[web_server::address_limit + 16];
  bool v6 = std::strchr(config.address, ':') != nullptr;
  std::snprintf(address, sizeof address, v6 ? "http://[%s]:%u/" : "http://%s:%u/", config.address,
                config.port);
  return node_server::add_web_listener(handoff, address, channel::find("websocket"), state.message,
                                       sizeof state.message, restart_web);
}

// The SSH listener with its host keys, read (or made in the data directory) after the web
// process started, so that it never holds them; their fingerprints go to the log.
bool start_ssh() {
  const char* given[options::ssh_key_limit];
  for (int i = 0; i < options::given.ssh_key_count; ++i) given[i] = options::given.ssh_keys[i];
  if (!ssh_keys::prepare(visit::data_dir(), given, options::given.ssh_key_count, state.message,
                         sizeof state.message))
    return false;
  for (int i = 0; i < ssh_keys::count(); ++i)
    host_log::line("ssh host key %s", ssh_keys::describe(i));
  return node_server::add_listener(options::given.ssh, channel::find("ssh"), state.message,
                                   sizeof state.message);
}

// The server's sweep: the temporary files that nodes killed in the middle of a save left.
void sweep_wall_temps() {
  dos_file::remove_stale_temps(state.wall_file);
}

int run_telnet() {
  if (!open_log()) return fail(state.message);
  if (!prepare(true)) return fail(state.message);
  // Callers and the web view read the checked copy; the server takes the sysop's changes.
  if (!settings_watch::start(visit::settings_path(), state.run_dir, state.message,
                             sizeof state.message))
    return fail(state.message);
  visit::use_settings(settings_watch::good_path());
  // A start that fails leaves no copy of the settings behind.
  auto give_up = [] {
    settings_watch::finish();
    return fail(state.message);
  };
  if (!wall_watch::start(log_watch_line, state.message, sizeof state.message)) return give_up();
  if (options::given.web[0] != '\0' && !start_web()) return give_up();
  const char* address =
      options::given.listen[0] != '\0' ? options::given.listen : options::default_listen;
  if (!node_server::add_listener(address, channel::find("telnet"), state.message,
                                 sizeof state.message))
    return give_up();
  if (options::given.ssh[0] != '\0' && !start_ssh()) return give_up();
  node_server::Config config;
  config.nodes = options::given.nodes;
  config.run_dir = state.run_dir;
  config.nodes_per_address = options::given.nodes_per_address;
  config.ipv6_prefix = options::given.ipv6_prefix;
  config.nodes_per_net = options::given.nodes_per_net;
  wall_files::wall_path(visit::data_dir(), state.wall_file, sizeof state.wall_file);
  config.sweep = sweep_wall_temps;
  config.watch_settings = true;
  int status = node_server::run(config);
  settings_watch::finish();
  return status;
}

// The wall tool's settings when --settings is not given: the file a visit would read.
bool visit_settings_path(const char* given, char* out, size_t out_size, char* error,
                         size_t error_size) {
  options::reset();
  std::snprintf(options::given.settings, sizeof options::given.settings, "%s", given);
  if (!visit::work_out_paths(error, error_size)) return false;
  if (std::snprintf(out, out_size, "%s", visit::settings_path()) >= static_cast<int>(out_size)) {
    std::snprintf(error, error_size, "the settings file's path is too long");
    return false;
  }
  return true;
}

// A sysop's tool run as root on the service's data directory acts as its owner; a path that
// cannot be worked out is left to the tool, which names it.
bool act_as_data_owner(const char* command) {
  if (!visit::work_out_paths(state.message, sizeof state.message)) return true;
  return wall_owner::act_as_owner(visit::data_dir(), command, state.message, sizeof state.message);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc >= 2 && std::strcmp(argv[1], "wall") == 0)
    return wall_tool::run(argc, argv, visit_settings_path);
  if (argc < 2) {  // no command: what there is to run, as a reminder
    std::fputs(options::usage(), stderr);
    return 2;
  }
  if (!options::parse(argc, argv, state.message, sizeof state.message)) {
    std::fprintf(stderr, "doorhost: %s\n", state.message);
    return 2;
  }
  if (options::given.help) {
    std::fputs(options::usage(), stdout);
    return 0;
  }
  if (options::given.version) {
    std::printf("doorhost %s%s\n", zvk_version::text,
                DOORHOST_WEB_PAGES ? "" : ", built without the web pages");
    return 0;
  }
  if (!DOORHOST_WEB_PAGES && options::given.web[0] != '\0') {
    std::fprintf(stderr,
                 "doorhost: --web: this doorhost was built without its web pages (make WEB=off); "
                 "leave out the --web options, or build it again with them: make run WEB=on "
                 "(scripts/bootstrap installs what it needs)\n");
    return 2;
  }
  switch (options::given.command) {
    case options::Command::check:
      if (!act_as_data_owner("check")) return fail(state.message);
      return check::run(stdout);
    case options::Command::who:
      // Only read: the run directory may belong to the service's user.
      if (!node_status::run_dir_path(options::given.run_dir, state.run_dir, sizeof state.run_dir))
        return fail("the run directory's path is too long");
      return who::list(state.run_dir, stdout);
    case options::Command::local:
      start_who("local");
      if (!open_log()) return fail(state.message);
      if (!prepare(false)) return fail(state.message);
      return visit::run(caller_for("local"));
    case options::Command::stdio:
      start_who("stdio");
      refusal::aim(STDOUT_FILENO);
      if (!open_log()) return fail(state.message);
      if (!prepare(true)) return fail(state.message);
      return visit::run(caller_for("stdio"));
    case options::Command::door32:
      return run_drop_file(true);
    case options::Command::dropfile:
      return run_drop_file(false);
    case options::Command::connect:
      return run_connect();
    case options::Command::telnet:
      return run_telnet();
    case options::Command::interbbs:
      if (std::strcmp(options::given.target, "send") == 0) {
        if (!open_log()) return fail(state.message);
        return interbbs_tool::send(options::given.interbbs, log_line);
      }
      if (!act_as_data_owner("interbbs import")) return fail(state.message);
      if (!visit::prepare_files(state.message, sizeof state.message)) return fail(state.message);
      return interbbs_tool::import();
    case options::Command::none:
      break;
  }
  return 2;
}
