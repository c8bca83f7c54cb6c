// The node's visit: the options of the server's command line, the caller's socket, its status.

#include "doorhost/server/node.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "doorhost/options.h"
#include "doorhost/server/node_status.h"
#include "doorhost/visit/refusal.h"
#include "doorhost/visit/visit.h"

namespace node {

int serve(int fd, const channel::Kind* kind, int number, const char* peer, const char* run_dir) {
  // The session sends each redraw in one write; small writes must not wait for acknowledgements.
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  visit::Caller caller;
  caller.channel = kind;
  caller.start.fd = fd;
  caller.charset = options::charset();
  caller.limits.delay_scale = options::given.delay_scale;
  caller.limits.idle_timeout_s = options::idle_timeout_s();
  caller.limits.own_node = true;
  caller.status_keeper = &node_status::keeper;
  caller.run_dir = run_dir;
  caller.status.node = number;
  std::snprintf(caller.status.peer, sizeof caller.status.peer, "%s", peer);
  refusal::Who who;
  who.node = number;
  std::snprintf(who.peer, sizeof who.peer, "%s", peer);
  refusal::set_who(who);
  refusal::set_pause_scale(options::given.delay_scale);
  // A telnet caller can read a plain line; a browser's WebSocket carries only frames.
  if (std::strcmp(kind->name, "telnet") == 0) refusal::aim(fd);
  return visit::run(caller);
}

}  // namespace node
