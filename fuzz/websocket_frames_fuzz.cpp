// A browser caller's frames as any bytes after a good handshake, through the node's WebSocket
// reader: it gives at most what was asked for, never more payload than bytes came, and once
// the frames end (or break the protocol) the line reads as gone rather than hanging.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "doorhost/channels/websocket_wire.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

namespace {

constexpr char handshake[] =
    "GET /node HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr int read_wait_ms = 20;  // the most one read waits
// Reads that may find nothing yet, while the node is still taking in the bytes that came.
constexpr size_t idle_rounds = 64;

// Reads and drops what the node sent, without waiting.
void drain(int fd) {
  char sink[4096];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
  char error[256];
  bool accepted =
      websocket_wire::accept(pair[0], handshake, sizeof handshake - 1, error, sizeof error);
  require(accepted, "a good handshake is accepted");
  drain(pair[1]);
  size_t sent = 0;
  while (sent < size) {
    ssize_t done = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (done <= 0) break;
    sent += static_cast<size_t>(done);
  }
  shutdown(pair[1], SHUT_WR);
  // A read that gives bytes gives at least one byte of payload, and one that gives none ends a
  // message (a whole message, whatever its fragments, is one read), which takes at least a
  // two-byte header: so the input's own size bounds the reads that the frames can take.
  const size_t read_rounds = size + idle_rounds;
  size_t payload = 0;
  bool gone = false;
  for (size_t round = 0; round < read_rounds && !gone; ++round) {
    char out[512];
    size_t ask = 1 + (round * 37) % sizeof out;
    int got = websocket_wire::read(out, ask, read_wait_ms);
    drain(pair[1]);
    if (got < 0) {
      gone = true;
      break;
    }
    require(static_cast<size_t>(got) <= ask, "no more than asked for");
    payload += static_cast<size_t>(got);
    require(payload <= size, "no more payload than bytes came");
  }
  require(gone, "frames that end leave the line gone");
  close(pair[1]);
  websocket_wire::finish();
  return 0;
}
