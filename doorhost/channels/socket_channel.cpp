// "raw": a connected socket carrying the caller's bytes unchanged, as a BBS's door server port
// does (ENiGMA½'s io: socket, WWIV's SOCK_PORT); it closes when the process ends. "raw-handed":
// the same over a socket that a BBS or a socket bridge handed over in DOOR32.SYS, left open.

#include <sys/socket.h>

#include <cstdio>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/channel_kinds.h"
#include "doorhost/channels/fd_io.h"

namespace socket_channel {
namespace {

struct Socket {
  int fd = -1;
};

Socket socket_state;

channel::Started start(const channel::Start& start, char* error, size_t error_size) {
  socket_state = Socket{};
  channel::terminal = channel::Terminal{};
  if (!fd_io::is_socket(start.fd)) {
    std::snprintf(error, error_size, "descriptor %d is not a socket", start.fd);
    return channel::Started::failed;
  }
  socket_state.fd = start.fd;
  return channel::Started::ready;
}

int read(char* out, size_t size, int timeout_ms) {
  return fd_io::read_some(socket_state.fd, out, size, timeout_ms);
}

bool write(const char* bytes, size_t length) {
  return fd_io::send_all(socket_state.fd, bytes, length);
}

// A connection of our own stays open until the process ends: a BBS's pump takes its closing
// for the door's end and may kill the door (WWIV does) before the visit's last log line.
void finish() {
  socket_state.fd = -1;
}

}  // namespace

const channel::Kind raw_kind = {"raw", start, read, write, finish};
const channel::Kind raw_handed_kind = {"raw-handed", start, read, write, finish};

}  // namespace socket_channel
