// The node's visit: the options of the server's command line, the caller's socket, its status;
// an SSH caller's login on libssh before it.

#include "doorhost/server/node.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "doorhost/channels/ssh_server_channel.h"
#include "doorhost/options.h"
#include "doorhost/server/node_status.h"
#include "doorhost/visit/host_log.h"
#include "doorhost/visit/refusal.h"
#include "doorhost/visit/visit.h"

namespace node {
namespace {

struct Login {
  char name[caller_status::user_limit] = {};
};

Login login;

// The session sends each redraw in one write; small writes must not wait for acknowledgements.
void no_delay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool logs_in(const channel::Kind* kind) {
  return std::strcmp(kind->name, "ssh") == 0;
}

bool log_in(int fd, const channel::Kind* kind, char* error, size_t error_size) {
  login = Login{};
  if (!logs_in(kind)) {
    std::snprintf(error, error_size, "%s callers do not log in", kind->name);
    return false;
  }
  no_delay(fd);
  if (!ssh_server_channel::log_in(fd, ssh_server_channel::login_deadline_ms, error, error_size))
    return false;
  options::take_name(ssh_server_channel::user(), login.name, sizeof login.name);
  return true;
}

const char* login_name() {
  return login.name;
}

void turn_away(const char* line) {
  ssh_server_channel::turn_away(line);
}

int serve(int fd, const channel::Kind* kind, int number, const char* peer, const char* run_dir) {
  // The server's log is this process's stderr: its lines say which node they come from.
  host_log::tag_node(number);
  no_delay(fd);
  visit::Caller caller;
  caller.channel = kind;
  caller.start.fd = fd;
  caller.charset = options::charset();
  caller.limits.delay_scale = options::given.delay_scale;
  caller.limits.idle_timeout_s = options::idle_timeout_s();
  // Real keys (an arrow each second) keep a node from idling out; the visit limit ends it all
  // the same, so that no caller or bot keeps a node for ever.
  caller.limits.time_left_s = options::visit_limit_s();
  caller.limits.own_node = true;
  caller.status_keeper = &node_status::keeper;
  caller.run_dir = run_dir;
  caller.status.node = number;
  std::snprintf(caller.status.peer, sizeof caller.status.peer, "%s", peer);
  std::snprintf(caller.status.user, sizeof caller.status.user, "%s", login.name);
  refusal::Who who;
  who.node = number;
  std::snprintf(who.peer, sizeof who.peer, "%s", peer);
  std::snprintf(who.user, sizeof who.user, "%s", login.name);
  refusal::set_who(who);
  refusal::set_pause_scale(options::given.delay_scale);
  // A telnet caller can read a plain line; a browser's WebSocket carries only frames.
  if (std::strcmp(kind->name, "telnet") == 0) refusal::aim(fd);
  return visit::run(caller);
}

}  // namespace node
