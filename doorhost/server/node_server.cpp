// One loop over poll: the listeners, a signalfd for SIGCHLD and the ending signals, which are
// blocked in the server and given back to each node at its fork, and the socket pairs of the
// SSH callers logging in, each in a process of its own that asks here for a node once its
// caller has a shell. Nodes are numbered from 1; a caller gets the lowest free number.

#include "doorhost/server/node_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/channels/ending.h"
#include "doorhost/channels/net_address.h"
#include "doorhost/channels/ssh_server_channel.h"
#include "doorhost/channels/websocket_channel.h"
#include "doorhost/host/capabilities.h"
#include "doorhost/host/monotonic.h"
#include "doorhost/server/node.h"
#include "doorhost/server/node_status.h"
#include "doorhost/server/settings_watch.h"
#include "doorhost/visit/caller_status.h"
#include "doorhost/visit/host_log.h"
#include "doorhost/visit/visit.h"
#include "doorhost/web/web_front.h"

namespace node_server {
namespace {

constexpr size_t peer_limit = 64;
constexpr size_t reason_limit = 96;
constexpr int watched_signals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
constexpr int turn_away_limit = 8;    // browser callers being told at once that all are busy
constexpr int turn_away_time_s = 15;  // the most such a telling may take

struct Listener {
  int fd = -1;
  bool web = false;      // callers come from the web process, not from accept
  bool logs_in = false;  // callers log in (SSH) before they get a node
  WebRestart restart = nullptr;
  int64_t restart_at_ms = 0;  // when the web process is to be started again; 0: not due
  int64_t started_ms = 0;     // when the web process last started
  int restarts = 0;           // attempts in a row
  const channel::Kind* kind = nullptr;
  char address[net_address::text_limit] = {};
};

constexpr int storm_table_limit = 64;  // addresses whose connects of this minute are counted
constexpr int64_t storm_window_ms = 60'000;
static_assert(shutdown_grace_s == ending::going_down_grace_s);
static_assert(ssh_login_deadline_s * 1000 == ssh_server_channel::login_deadline_ms);

struct Node {
  pid_t pid = 0;  // 0: the node is free
  char peer[peer_limit] = {};
  char address[peer_limit] = {};  // what counts as the caller's address for its share
  char net[peer_limit] = {};      // the caller's IPv4 /24 for the share per network, or empty
  int64_t since_ms = 0;
};

// A caller logging in before he holds a node, in a process of his own.
struct Login {
  pid_t pid = 0;  // 0: the entry is free
  int fd = -1;    // the server's end of the pair on which the process asks for a node
  char peer[peer_limit] = {};
  char address[peer_limit] = {};
  int64_t since_ms = 0;
  bool killed = false;  // past its deadline and then some: SIGKILL was sent
};

// What a login process sends once its caller has a shell, and what it gets back: a node
// (1 and up), or 0 and the line that tells the caller why not.
struct LoginAsk {
  char user[caller_status::user_limit] = {};
};
struct LoginAnswer {
  int node = 0;
  char line[160] = {};
};
constexpr int login_answer_wait_ms = 5000;

// The connects of one address in the minute that began at `window_ms`.
struct Connects {
  char address[peer_limit] = {};
  int64_t window_ms = 0;
  int count = 0;
  bool told = false;  // the storm has had its log line this minute
};

struct Server {
  Listener listeners[listener_limit];
  int listener_count = 0;
  Node nodes[node_limit];
  int online = 0;
  pid_t turning_away[turn_away_limit] = {};  // processes telling browser callers to retry
  Config config;
  char run_dir[run_dir_limit] = {};
  int signal_fd = -1;
  sigset_t old_mask{};
  pid_t pid = 0;
  bool shutting_down = false;
  int64_t end_nodes_at_ms = 0;  // when the callers still online get the ending signal
  int64_t kill_nodes_at_ms = 0;
  int stage = 0;  // 0: waiting, 1: SIGTERM sent, 2: SIGKILL sent
  Connects connects[storm_table_limit];
  Login logins[node_limit];
  int logging_in = 0;
  int64_t logins_full_told_ms = -storm_window_ms;  // the last log line of logins turned away
  int64_t next_sweep_ms = 0;
  bool failed = false;          // the server ends with a failure status (the web process is lost)
  bool hangup_reloads = false;  // SIGHUP reloads rather than ends the server
};

Server server;

using monotonic::now_ms;

void log_line(const char* format, ...) {
  char text[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  host_log::line("%s", text);
}

void close_listeners() {
  for (int i = 0; i < server.listener_count; ++i) {
    if (server.listeners[i].fd >= 0) close(server.listeners[i].fd);
    server.listeners[i].fd = -1;
  }
}

// A process forked from the server lets go of what is the server's: the signals, the
// listeners, the other logins' pairs (all but `keep_fd`).
void leave_server(int keep_fd = -1) {
  close(server.signal_fd);
  close_listeners();
  for (Login& login : server.logins) {
    if (login.fd >= 0 && login.fd != keep_fd) close(login.fd);
  }
}

// A browser caller hears the line only after the WebSocket handshake, which may take a while:
// a short process of its own does it, and when too many are at it the caller is just let go.
void turn_away_browser(int fd, const char* line) {
  int free_slot = -1;
  for (int i = 0; i < turn_away_limit && free_slot < 0; ++i) {
    if (server.turning_away[i] == 0) free_slot = i;
  }
  pid_t pid = free_slot < 0 ? -1 : fork();
  if (pid == 0) {
    leave_server();
    sigprocmask(SIG_SETMASK, &server.old_mask, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    capabilities::drop_all();
    alarm(turn_away_time_s);
    _exit(websocket_channel::turn_away(fd, line));
  }
  if (pid > 0) server.turning_away[free_slot] = pid;
  close(fd);
}

size_t turn_away_line(const char* why, char* line, size_t line_size) {
  int length = std::snprintf(line, line_size, "\r\n%s Please call again later.\r\n", why);
  return length < 0 ? 0 : static_cast<size_t>(length) < line_size ? length : line_size - 1;
}

// One clear line for a caller that finds every node taken; he is let go at once.
void turn_away(int fd, const Listener& listener, const char* peer, const char* why) {
  char line[160];
  size_t length = turn_away_line(why, line, sizeof line);
  if (listener.web) {
    turn_away_browser(fd, line);
  } else {
    ssize_t sent = send(fd, line, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)sent;
    close(fd);
  }
  log_line("%s turned away: %s", peer, why);
}

// The address alone of a peer text: "ADDR:PORT", "[V6]:PORT", "web ADDR:PORT", "ssh ADDR:PORT"
// or, behind a trusted proxy, "web ADDR via PEER".
void address_of(const char* peer, char* out, size_t out_size) {
  if (std::strncmp(peer, "web ", 4) == 0 || std::strncmp(peer, "ssh ", 4) == 0) peer += 4;
  size_t length = std::strlen(peer);
  if (const char* via = std::strstr(peer, " via "); via != nullptr) {
    length = static_cast<size_t>(via - peer);
  } else if (peer[0] == '[') {
    const char* close = std::strchr(peer, ']');
    if (close != nullptr) length = static_cast<size_t>(close - peer) + 1;
  } else if (const char* colon = std::strrchr(peer, ':'); colon != nullptr) {
    length = static_cast<size_t>(colon - peer);
  }
  std::snprintf(out, out_size, "%.*s", static_cast<int>(length), peer);
}

// Counts a connect from `address`; false once the address connected more often than a caller
// would this minute. The first connect past the limit is logged, the rest of the minute not.
bool within_connect_rate(const char* address) {
  int64_t now = now_ms();
  Connects* entry = nullptr;
  Connects* oldest = &server.connects[0];
  for (Connects& connects : server.connects) {
    if (std::strcmp(connects.address, address) == 0) entry = &connects;
    if (connects.window_ms < oldest->window_ms) oldest = &connects;
  }
  if (entry == nullptr) {
    entry = oldest;
    *entry = Connects{};
    std::snprintf(entry->address, sizeof entry->address, "%s", address);
  }
  if (now - entry->window_ms >= storm_window_ms || entry->count == 0) {
    entry->window_ms = now;
    entry->count = 0;
    entry->told = false;
  }
  if (++entry->count <= storm_connects_per_minute) return true;
  if (!entry->told) {
    entry->told = true;
    log_line(
        "%s connects too often (more than %d a minute): turned away for the rest of the minute",
        address, storm_connects_per_minute);
  }
  return false;
}

int nodes_held_by(const char* address) {
  int held = 0;
  for (const Node& node : server.nodes) {
    if (node.pid != 0 && std::strcmp(node.address, address) == 0) ++held;
  }
  return held;
}

// The IPv4 /24 of an address as the share counts it, or empty (IPv6, no cap per network).
void net_of(const char* address, char* out, size_t size) {
  if (server.config.nodes_per_net <= 0 || !net_address::share_key(address, 24, 128, out, size))
    out[0] = '\0';
}

int nodes_held_by_net(const char* net) {
  int held = 0;
  for (const Node& node : server.nodes) {
    if (node.pid != 0 && net[0] != '\0' && std::strcmp(node.net, net) == 0) ++held;
  }
  return held;
}

// The next caller of a listener: accepted, or handed over by the web process. -1 for none.
int next_caller(Listener& listener, char* peer, size_t peer_size) {
  if (listener.web) {
    web_front::Caller caller;
    bool ended = false;
    bool taken = web_front::receive(listener.fd, caller, ended);
    if (ended) {
      close(listener.fd);
      listener.fd = -1;
      if (server.shutting_down || listener.restart == nullptr) {
        log_line("the web listener on %s stopped", listener.address);
      } else {
        if (now_ms() - listener.started_ms >= web_stable_s * 1000) listener.restarts = 0;
        int64_t wait = int64_t{web_restart_first_ms}
                       << (listener.restarts < 6 ? listener.restarts : 6);
        listener.restart_at_ms = now_ms() + wait;
        log_line("the web process of %s died; a new one starts in %lld ms", listener.address,
                 static_cast<long long>(wait));
      }
    }
    if (!taken) return -1;
    websocket_channel::hold_request(caller.request, caller.request_length);
    std::snprintf(peer, peer_size, "%s", caller.address);
    return caller.fd;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int fd = accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
      log_line("cannot take a caller on %s: %s", listener.address, std::strerror(errno));
    return -1;
  }
  net_address::describe(reinterpret_cast<sockaddr*>(&address), length, peer, peer_size);
  return fd;
}

// The start of every process forked for a caller; `keep_fd` is its own end of a login's pair.
void enter_caller_process(int keep_fd = -1) {
  leave_server(keep_fd);
  // The going-down signal stays held until the visit has its handler (ending::install).
  sigset_t mask = server.old_mask;
  sigaddset(&mask, ending::going_down_signal);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  // A node must not outlive its server, and holds none of its rights.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  capabilities::drop_all();
  if (getppid() != server.pid) _exit(visit::exit_failed);
}

[[noreturn]] void run_node(int fd, const Listener& listener, int number, const char* peer) {
  enter_caller_process();
  int status = node::serve(fd, listener.kind, number, peer, server.run_dir);
  std::fflush(nullptr);
  _exit(status);
}

// Where a caller from `address` may be served: the index of a free node, or false with why not
// (the board is going down, the address or its network holds its share, every node is taken).
bool find_node(const char* address, int& index, char* why, size_t why_size) {
  index = -1;
  if (server.shutting_down) {
    int64_t left_s = (server.end_nodes_at_ms - now_ms() + 999) / 1000;
    std::snprintf(why, why_size, "The board is going down in %lld seconds.",
                  static_cast<long long>(left_s < 0 ? 0 : left_s));
    return false;
  }
  if (server.config.watch_settings) settings_watch::look(log_line);
  int share = server.config.nodes_per_address;
  if (share > 0 && nodes_held_by(address) >= share) {
    std::snprintf(why, why_size, "Your address already holds %d node%s, the most one may.", share,
                  share == 1 ? "" : "s");
    return false;
  }
  char net[peer_limit];
  net_of(address, net, sizeof net);
  int net_share = server.config.nodes_per_net;
  if (net[0] != '\0' && nodes_held_by_net(net) >= net_share) {
    std::snprintf(why, why_size, "Your network already holds %d node%s, the most one may.",
                  net_share, net_share == 1 ? "" : "s");
    return false;
  }
  for (int i = 0; i < server.config.nodes && index < 0; ++i) {
    if (server.nodes[i].pid == 0) index = i;
  }
  if (index >= 0) return true;
  if (server.config.nodes == 1) {
    std::snprintf(why, why_size, "The only node is busy.");
  } else {
    std::snprintf(why, why_size, "All %d nodes are busy.", server.config.nodes);
  }
  return false;
}

void hold_node(int index, pid_t pid, const char* peer, const char* address, const char* user) {
  Node& node = server.nodes[index];
  node.pid = pid;
  std::snprintf(node.peer, sizeof node.peer, "%s", peer);
  std::snprintf(node.address, sizeof node.address, "%s", address);
  net_of(address, node.net, sizeof node.net);
  node.since_ms = now_ms();
  ++server.online;
  if (user[0] != '\0') {
    log_line("node %d %s connected (%s)", index + 1, peer, user);
  } else {
    log_line("node %d %s connected", index + 1, peer);
  }
}

int logins_from(const char* address) {
  int count = 0;
  for (const Login& login : server.logins) {
    if (login.pid != 0 && std::strcmp(login.address, address) == 0) ++count;
  }
  return count;
}

bool wait_answer(int fd, LoginAnswer& answer) {
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, login_answer_wait_ms) <= 0) return false;
  return recv(fd, &answer, sizeof answer, 0) == static_cast<ssize_t>(sizeof answer);
}

// The login of a caller, then the node that the server gives him, or the line why not.
[[noreturn]] void run_login(int fd, int pair, const Listener& listener, const char* peer) {
  enter_caller_process(pair);
  char error[512];
  if (!node::log_in(fd, listener.kind, error, sizeof error)) {
    log_line("%s left before a node: %s", peer, error);
    std::fflush(nullptr);
    _exit(visit::exit_hung_up);
  }
  LoginAsk ask;
  std::snprintf(ask.user, sizeof ask.user, "%s", node::login_name());
  LoginAnswer answer;
  bool answered = send(pair, &ask, sizeof ask, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof ask) &&
                  wait_answer(pair, answer);
  close(pair);
  if (!answered) {
    turn_away_line("The BBS cannot open a node right now.", answer.line, sizeof answer.line);
    answer.node = 0;
  }
  if (answer.node <= 0) {
    answer.line[sizeof answer.line - 1] = '\0';
    node::turn_away(answer.line);
    std::fflush(nullptr);
    _exit(answered ? visit::exit_left : visit::exit_failed);
  }
  int status = node::serve(fd, listener.kind, answer.node, peer, server.run_dir);
  std::fflush(nullptr);
  _exit(status);
}

// A caller who logs in first gets a process of his own, unless too many logins are under way
// (no more than there are nodes, and from one address no more than its share): then his connection
// is closed at once, with a log line a minute.
void start_login(int fd, const Listener& listener, const char* peer, const char* address) {
  int share = server.config.nodes_per_address;
  bool full = server.logging_in >= server.config.nodes;
  if (full || (share > 0 && logins_from(address) >= share)) {
    close(fd);
    if (now_ms() - server.logins_full_told_ms >= storm_window_ms) {
      server.logins_full_told_ms = now_ms();
      if (full) {
        log_line(
            "%s turned away: %d logins are under way, as many as there are nodes (one line a "
            "minute)",
            peer, server.config.nodes);
      } else {
        log_line("%s turned away: its address has %d logins under way (one line a minute)", peer,
                 share);
      }
    }
    return;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    log_line("cannot start a login: %s", std::strerror(errno));
    close(fd);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    run_login(fd, pair[1], listener, peer);
  }
  close(pair[1]);
  close(fd);
  if (pid < 0) {
    log_line("cannot start a login: %s", std::strerror(errno));
    close(pair[0]);
    return;
  }
  for (Login& login : server.logins) {
    if (login.pid != 0) continue;
    login = Login{};
    login.pid = pid;
    login.fd = pair[0];
    std::snprintf(login.peer, sizeof login.peer, "%s", peer);
    std::snprintf(login.address, sizeof login.address, "%s", address);
    login.since_ms = now_ms();
    ++server.logging_in;
    break;
  }
}

// A login process whose caller has his shell asks for a node: it gets one, or the line why not.
void answer_login(Login& login) {
  LoginAsk ask;
  ssize_t got = recv(login.fd, &ask, sizeof ask, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got != static_cast<ssize_t>(sizeof ask)) {
    close(login.fd);  // the process is ending; the reaping tells
    login.fd = -1;
    return;
  }
  ask.user[sizeof ask.user - 1] = '\0';
  LoginAnswer answer;
  int index = -1;
  char why[reason_limit];
  if (find_node(login.address, index, why, sizeof why)) {
    answer.node = index + 1;
  } else {
    turn_away_line(why, answer.line, sizeof answer.line);
    log_line("%s turned away: %s", login.peer, why);
  }
  ssize_t sent = send(login.fd, &answer, sizeof answer, MSG_DONTWAIT | MSG_NOSIGNAL);
  close(login.fd);
  login.fd = -1;
  if (answer.node == 0) return;  // the process tells him and ends; the reaping frees the entry
  if (sent != static_cast<ssize_t>(sizeof answer)) return;  // it ends without a node
  hold_node(index, login.pid, login.peer, login.address, ask.user);
  login = Login{};
  --server.logging_in;
}

// One caller of a listener served or turned away; false when none was waiting.
bool take_caller(Listener& listener) {
  char peer[peer_limit];
  int fd = next_caller(listener, peer, sizeof peer);
  if (fd < 0) return false;
  if (listener.logs_in) {  // "ssh ADDR:PORT", as browsers are "web ADDR:PORT"
    char plain[peer_limit];
    std::memcpy(plain, peer, sizeof plain);
    if (std::snprintf(peer, sizeof peer, "%s %s", listener.kind->name, plain) < 0) peer[0] = '\0';
  }
  // One caller's address: an IPv6 one is its whole /64 (or --ipv6-prefix), which one host holds.
  char bare[peer_limit], address[peer_limit];
  address_of(peer, bare, sizeof bare);
  net_address::share_key(bare, 32, server.config.ipv6_prefix, address, sizeof address);
  // No share per address (loopback tests, a trusted front) means no reconnect limit either.
  bool limited = server.config.nodes_per_address > 0;
  if (limited && !within_connect_rate(address)) {
    close(fd);  // no line, no log: the storm has had its one
    return true;
  }
  if (listener.logs_in) {
    start_login(fd, listener, peer, address);
    return true;
  }
  int index = -1;
  char why[reason_limit];
  if (!find_node(address, index, why, sizeof why)) {
    turn_away(fd, listener, peer, why);
    return true;
  }
  pid_t pid = fork();
  if (pid == 0) run_node(fd, listener, index + 1, peer);
  if (pid < 0) {
    log_line("cannot start a node: %s", std::strerror(errno));
    turn_away(fd, listener, peer, "The BBS cannot open a node right now.");
    return true;
  }
  close(fd);
  hold_node(index, pid, peer, address, "");
  return true;
}

// Every caller waiting on a listener, so that a crowd is not served one per wake-up. The web
// process hands callers over one message at a time and is read once per wake-up.
void take_callers(Listener& listener) {
  while (take_caller(listener) && !listener.web && listener.fd >= 0) {
  }
}

void reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (pid_t& turning : server.turning_away) {
      if (turning == pid) turning = 0;
    }
    for (Login& login : server.logins) {
      if (login.pid != pid) continue;
      if (login.fd >= 0) close(login.fd);
      // The process logs why its caller left; only its sudden end is told here.
      if (login.killed) {
        log_line("%s left before a node: no login within %d s; ended", login.peer,
                 ssh_login_deadline_s);
      } else if (WIFSIGNALED(status) && !server.shutting_down) {
        char how[reason_limit];
        visit::describe_exit(status, false, how, sizeof how);
        log_line("%s left before a node: its login process %s", login.peer, how);
      }
      login = Login{};
      --server.logging_in;
    }
    for (int i = 0; i < node_limit; ++i) {
      Node& node = server.nodes[i];
      if (node.pid != pid) continue;
      // The node's status file goes before the log says it ended, so that nobody who reads
      // the log finds the node still listed.
      node_status::withdraw_pid(server.run_dir, pid);
      char how[reason_limit];
      visit::describe_exit(status, server.shutting_down, how, sizeof how);
      log_line("node %d %s disconnected after %lld s: %s", i + 1, node.peer,
               static_cast<long long>((now_ms() - node.since_ms) / 1000), how);
      node = Node{};
      --server.online;
      break;
    }
  }
}

void signal_nodes(int number) {
  for (const Node& node : server.nodes) {
    if (node.pid != 0) kill(node.pid, number);
  }
  for (const Login& login : server.logins) {
    if (login.pid != 0) kill(login.pid, number);
  }
}

// A login process that is still at it well past its deadline is ended.
void expire_logins() {
  int64_t limit_ms = int64_t{ssh_login_deadline_s + kill_grace_s} * 1000;
  for (Login& login : server.logins) {
    if (login.pid == 0 || login.killed || now_ms() - login.since_ms < limit_ms) continue;
    kill(login.pid, SIGKILL);
    login.killed = true;
  }
}

// When the next login process passes that limit, or -1.
int64_t next_login_expiry_ms() {
  int64_t next = -1;
  int64_t limit_ms = int64_t{ssh_login_deadline_s + kill_grace_s} * 1000;
  for (const Login& login : server.logins) {
    if (login.pid == 0 || login.killed) continue;
    int64_t at = login.since_ms + limit_ms;
    if (next < 0 || at < next) next = at;
  }
  return next;
}

void begin_shutdown() {
  if (server.shutting_down) {
    server.end_nodes_at_ms = now_ms();  // asked again: end the callers now
    return;
  }
  server.shutting_down = true;
  server.end_nodes_at_ms = now_ms() + shutdown_grace_s * 1000;
  log_line("shutting down: %d caller%s online, given up to %d s to finish", server.online,
           server.online == 1 ? "" : "s", shutdown_grace_s);
  // The callers online are told at once; the listeners stay to tell new callers why not.
  signal_nodes(ending::going_down_signal);
}

// SIGHUP to a server with a log file or without a terminal (a service: `systemctl reload`,
// logrotate): the log file opened again, so that it goes on in a new file under the old name,
// and the settings file looked at again at once.
void reload() {
  if (host_log::target() == host_log::Target::file) {
    char error[host_log::line_limit];
    if (host_log::reopen(error, sizeof error)) {
      log_line("the log file was opened again");
    } else {
      log_line("%s", error);
    }
  }
  if (server.config.watch_settings && !settings_watch::look(log_line))
    log_line("reload: the settings file is as it was");
}

// A hang-up of the terminal the server runs in ends it; a server without one is a service.
bool has_terminal() {
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void take_signals() {
  signalfd_siginfo info{};
  while (read(server.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) {
      reap();
    } else if (info.ssi_signo == SIGHUP && server.hangup_reloads) {
      reload();
    } else {
      begin_shutdown();
    }
  }
  reap();
}

// Moves a shutdown on: the ending signal at the end of the grace, SIGKILL after that.
void advance_shutdown() {
  int64_t now = now_ms();
  if (server.stage == 0 && now >= server.end_nodes_at_ms) {
    if (server.online > 0)
      log_line("ending the %d node%s still online", server.online, server.online == 1 ? "" : "s");
    close_listeners();
    signal_nodes(SIGTERM);
    server.stage = 1;
    server.kill_nodes_at_ms = now + kill_grace_s * 1000;
  } else if (server.stage == 1 && now >= server.kill_nodes_at_ms) {
    signal_nodes(SIGKILL);
    server.stage = 2;
  }
}

void begin_shutdown();

// Starts the web processes that are due again; after too many failures in a row the server
// shuts down with a failure status, so that its supervisor can start it afresh.
void restart_web() {
  if (server.shutting_down) return;
  for (int i = 0; i < server.listener_count; ++i) {
    Listener& listener = server.listeners[i];
    if (listener.restart_at_ms == 0 || now_ms() < listener.restart_at_ms) continue;
    listener.restart_at_ms = 0;
    ++listener.restarts;
    char error[256];
    int fd = -1;
    if (listener.restart(fd, error, sizeof error)) {
      listener.fd = fd;
      listener.started_ms = now_ms();
      log_line("the web listener on %s started again", listener.address);
      continue;
    }
    if (listener.restarts >= web_restart_attempts) {
      log_line("cannot start the web listener on %s again (%s); giving up after %d attempts",
               listener.address, error, listener.restarts);
      server.failed = true;
      begin_shutdown();
      return;
    }
    int64_t wait = int64_t{web_restart_first_ms} << listener.restarts;
    listener.restart_at_ms = now_ms() + wait;
    log_line("cannot start the web listener on %s again (%s); next attempt in %lld ms",
             listener.address, error, static_cast<long long>(wait));
  }
}

// The next moment the loop has something to do without a caller or a signal, or -1.
int64_t next_restart_ms() {
  int64_t next = -1;
  for (int i = 0; i < server.listener_count; ++i) {
    int64_t at = server.listeners[i].restart_at_ms;
    if (at != 0 && (next < 0 || at < next)) next = at;
  }
  return next;
}

// Temporary files of nodes that were killed in the middle of a save go at start and once a
// minute, so that they do not pile up between visits.
void sweep_temps() {
  if (server.config.sweep == nullptr) return;
  int64_t now = now_ms();
  if (now < server.next_sweep_ms) return;
  server.next_sweep_ms = now + sweep_interval_s * 1000;
  if (server.config.watch_settings) settings_watch::look(log_line);
  server.config.sweep();
}

int poll_timeout() {
  int64_t next = next_login_expiry_ms();
  auto consider = [&next](int64_t at) {
    if (at >= 0 && (next < 0 || at < next)) next = at;
  };
  if (!server.shutting_down) {
    consider(next_restart_ms());
    if (server.config.sweep != nullptr) consider(server.next_sweep_ms);
  } else if (server.stage == 2) {
    consider(now_ms() + 1000);
  } else {
    consider(server.stage == 0 ? server.end_nodes_at_ms : server.kill_nodes_at_ms);
  }
  if (next < 0) return -1;
  int64_t wait = next - now_ms();
  return wait < 0 ? 0 : static_cast<int>(wait);
}

bool start_signals(char* error, size_t error_size) {
  sigset_t mask{};
  sigemptyset(&mask);
  for (int number : watched_signals) sigaddset(&mask, number);
  // The going-down signal is held too, so that a node just forked cannot die of it before its
  // handler is set.
  sigset_t held = mask;
  sigaddset(&held, ending::going_down_signal);
  sigprocmask(SIG_BLOCK, &held, &server.old_mask);
  server.signal_fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  web_front::keep_out(server.signal_fd);
  if (server.signal_fd < 0) {
    std::snprintf(error, error_size, "cannot watch signals: %s", std::strerror(errno));
    return false;
  }
  signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

void reset() {
  close_listeners();
  server = Server{};
}

bool add_listener(const char* address, const channel::Kind* kind, char* error, size_t error_size) {
  if (server.listener_count == listener_limit) {
    std::snprintf(error, error_size, "at most %d listeners", listener_limit);
    return false;
  }
  int fd = net_address::listen_on(address, error, error_size);
  if (fd < 0) return false;
  Listener& listener = server.listeners[server.listener_count++];
  listener.fd = fd;
  listener.kind = kind;
  listener.logs_in = node::logs_in(kind);
  web_front::keep_out(fd);
  // The address as bound, so that a port 0 shows the port the system chose.
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    net_address::describe(reinterpret_cast<sockaddr*>(&bound), length, listener.address,
                          sizeof listener.address);
  } else {
    std::snprintf(listener.address, sizeof listener.address, "%s", address);
  }
  return true;
}

bool add_web_listener(int handoff_fd, const char* address, const channel::Kind* kind, char* error,
                      size_t error_size, WebRestart restart) {
  if (server.listener_count == listener_limit) {
    std::snprintf(error, error_size, "at most %d listeners", listener_limit);
    close(handoff_fd);
    return false;
  }
  Listener& listener = server.listeners[server.listener_count++];
  listener.fd = handoff_fd;
  listener.web = true;
  listener.kind = kind;
  listener.restart = restart;
  listener.started_ms = now_ms();
  std::snprintf(listener.address, sizeof listener.address, "%s", address);
  return true;
}

int run(const Config& config) {
  server.config = config;
  if (server.config.nodes > node_limit) server.config.nodes = node_limit;
  std::snprintf(server.run_dir, sizeof server.run_dir, "%s", config.run_dir);
  server.pid = getpid();
  server.hangup_reloads = host_log::target() == host_log::Target::file || !has_terminal();
  char error[256];
  if (!start_signals(error, sizeof error)) {
    std::fprintf(stderr, "doorhost: %s\n", error);
    return visit::exit_failed;
  }
  for (int i = 0; i < server.listener_count; ++i)
    log_line("listening on %s for %s callers", server.listeners[i].address,
             server.listeners[i].kind->name);
  log_line("%d node%s, shared by all callers", server.config.nodes,
           server.config.nodes == 1 ? "" : "s");
  while (!server.shutting_down || server.online > 0 || server.logging_in > 0) {
    sweep_temps();
    restart_web();
    expire_logins();
    static pollfd waiting[1 + listener_limit + node_limit];
    int count = 0;
    waiting[count++] = pollfd{server.signal_fd, POLLIN, 0};
    for (int i = 0; i < server.listener_count; ++i) {
      if (server.listeners[i].fd >= 0) waiting[count++] = pollfd{server.listeners[i].fd, POLLIN, 0};
    }
    int first_login = count;
    for (const Login& login : server.logins) {
      if (login.fd >= 0) waiting[count++] = pollfd{login.fd, POLLIN, 0};
    }
    int ready = poll(waiting, static_cast<nfds_t>(count), poll_timeout());
    if (ready < 0 && errno != EINTR) {
      log_line("poll failed: %s", std::strerror(errno));
      break;
    }
    if (waiting[0].revents & POLLIN) take_signals();
    for (int i = 1; i < first_login; ++i) {
      if ((waiting[i].revents & POLLIN) == 0) continue;
      for (int l = 0; l < server.listener_count; ++l) {
        if (server.listeners[l].fd == waiting[i].fd) take_callers(server.listeners[l]);
      }
    }
    for (int i = first_login; i < count; ++i) {
      if (waiting[i].revents == 0) continue;
      for (Login& login : server.logins) {
        if (login.fd >= 0 && login.fd == waiting[i].fd) answer_login(login);
      }
    }
    if (server.shutting_down) advance_shutdown();
  }
  close_listeners();
  log_line(server.failed ? "stopped with a failure" : "stopped");
  close(server.signal_fd);
  server.signal_fd = -1;
  return server.failed ? visit::exit_failed : visit::exit_left;
}

}  // namespace node_server
