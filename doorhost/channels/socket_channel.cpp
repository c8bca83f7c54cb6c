// "raw": a connected socket carrying the caller's bytes unchanged, as a BBS's door server port
// does (ENiGMA½'s io: socket); it is closed at the end. "raw-handed": the same over a socket
// that a BBS or a socket bridge handed over in DOOR32.SYS, left open for it at the end.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/channel_kinds.h"
#include "doorhost/channels/fd_io.h"

namespace socket_channel {
namespace {

struct Socket {
  int fd = -1;
  bool owned = true;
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

channel::Started start_handed(const channel::Start& start, char* error, size_t error_size) {
  channel::Started started = socket_channel::raw_kind.start(start, error, error_size);
  socket_state.owned = false;
  return started;
}

int read(char* out, size_t size, int timeout_ms) {
  return fd_io::read_some(socket_state.fd, out, size, timeout_ms);
}

bool write(const char* bytes, size_t length) {
  return fd_io::send_all(socket_state.fd, bytes, length);
}

void finish() {
  if (socket_state.fd >= 0 && socket_state.owned) close(socket_state.fd);
  socket_state.fd = -1;
}

}  // namespace

const channel::Kind raw_kind = {"raw", start, read, write, finish};
const channel::Kind raw_handed_kind = {"raw-handed", start_handed, read, write, finish};

}  // namespace socket_channel
