// The telnet channels over a socket: "telnet", a caller who connected to our listener (we
// negotiate), and "telnet-handed", a caller's socket that a BBS handed over in DOOR32.SYS (the
// BBS negotiated; we escape and strip, and leave the socket open for the BBS afterwards). The
// same protocol runs over any other wire (a WebSocket) through start_over.

#include "doorhost/channels/telnet_channel.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/channel_kinds.h"
#include "doorhost/channels/fd_io.h"
#include "doorhost/channels/telnet_stream.h"
#include "doorhost/host/monotonic.h"

namespace telnet_channel {
namespace {

constexpr size_t read_limit = 1024;
constexpr size_t early_limit = 256;  // caller's bytes that came while the terminal was awaited
constexpr int type_wait_ms = 1500;   // how long a caller may take to announce his terminal
// A client that has answered none of our requests by then speaks no telnet (nc, socat, a plain
// WebSocket client): no terminal type will come. Real clients answer within a few milliseconds.
constexpr int silent_wait_ms = 250;
constexpr int type_poll_ms = 50;

struct Telnet {
  int fd = -1;
  bool owned = false;  // whether the socket is ours to close
  Wire wire;           // a wire of its own instead of the socket, or none
  char early[early_limit] = {};
  size_t early_length = 0;
  size_t early_at = 0;
  bool heard = false;  // a byte came from the caller
};

Telnet telnet;

bool to_wire(const char* bytes, size_t length) {
  if (telnet.wire.write != nullptr) return telnet.wire.write(bytes, length);
  return fd_io::send_all(telnet.fd, bytes, length);
}

void copy_terminal() {
  const telnet_stream::Peer& peer = telnet_stream::peer();
  channel::Terminal& terminal = channel::terminal;
  if (std::strcmp(terminal.type, peer.terminal_type) == 0 && terminal.columns == peer.columns &&
      terminal.rows == peer.rows)
    return;
  std::snprintf(terminal.type, sizeof terminal.type, "%s", peer.terminal_type);
  terminal.columns = peer.columns;
  terminal.rows = peer.rows;
  ++terminal.changes;
}

// Raw bytes from the socket through the protocol; the caller's own bytes land in `out`.
int pull(char* out, size_t size, int timeout_ms) {
  char wire[read_limit];
  size_t want = size < sizeof wire ? size : sizeof wire;
  int got = telnet.wire.read != nullptr ? telnet.wire.read(wire, want, timeout_ms)
                                        : fd_io::read_some(telnet.fd, wire, want, timeout_ms);
  if (got <= 0) return got;
  telnet.heard = true;
  size_t data = telnet_stream::receive(wire, static_cast<size_t>(got), out);
  copy_terminal();
  if (telnet_stream::peer().failed) return -1;
  return static_cast<int>(data);
}

using monotonic::now_ms;

// Gives the caller a moment to announce his window size and, when it is wanted, his terminal
// type, and a shorter one to show that he speaks telnet at all; what he types meanwhile is kept.
bool await_terminal(bool want_type) {
  long long start = now_ms();
  long long end = start + type_wait_ms;
  long long silent_end = start + silent_wait_ms;
  for (;;) {
    const telnet_stream::Peer& peer = telnet_stream::peer();
    long long now = now_ms();
    bool settled = peer.size_settled && (peer.type_settled || !want_type);
    if (settled || now >= end || (!peer.answered && now >= silent_end)) break;
    long long limit = peer.answered ? end : silent_end;
    int wait = static_cast<int>(limit - now < type_poll_ms ? limit - now : type_poll_ms);
    size_t room = early_limit - telnet.early_length;
    char dropped[early_limit];  // typed far ahead of the door: let go, as a full queue does
    int got = room > 0 ? pull(telnet.early + telnet.early_length, room, wait)
                       : pull(dropped, sizeof dropped, wait);
    if (got < 0) return false;
    if (room > 0) telnet.early_length += static_cast<size_t>(got);
  }
  return true;
}

channel::Started start_with(telnet_stream::Mode mode, bool owned, const channel::Start& start,
                            const Wire& wire, char* error, size_t error_size) {
  telnet = Telnet{};
  telnet.wire = wire;
  channel::terminal = channel::Terminal{};
  if (wire.read == nullptr && !fd_io::is_socket(start.fd)) {
    std::snprintf(error, error_size, "descriptor %d is not a socket", start.fd);
    return channel::Started::failed;
  }
  telnet.fd = start.fd;
  telnet.owned = owned;
  telnet_stream::start(mode, to_wire);
  bool gone = telnet_stream::peer().failed ||
              (mode == telnet_stream::Mode::negotiate && !await_terminal(start.want_terminal_type));
  if (gone && !telnet.heard) return channel::Started::closed;
  if (gone) {
    std::snprintf(error, error_size, "the caller went away during the telnet negotiation");
    return channel::Started::failed;
  }
  return channel::Started::ready;
}

channel::Started start_telnet(const channel::Start& start, char* error, size_t error_size) {
  return start_with(telnet_stream::Mode::negotiate, true, start, Wire{}, error, error_size);
}

channel::Started start_handed(const channel::Start& start, char* error, size_t error_size) {
  return start_with(telnet_stream::Mode::passive, false, start, Wire{}, error, error_size);
}

}  // namespace

channel::Started start_over(const Wire& wire, const channel::Start& start, char* error,
                            size_t error_size) {
  return start_with(telnet_stream::Mode::negotiate, false, start, wire, error, error_size);
}

int read(char* out, size_t size, int timeout_ms) {
  if (telnet.early_at < telnet.early_length) {
    size_t left = telnet.early_length - telnet.early_at;
    size_t take = left < size ? left : size;
    std::memcpy(out, telnet.early + telnet.early_at, take);
    telnet.early_at += take;
    return static_cast<int>(take);
  }
  return pull(out, size, timeout_ms);
}

bool write(const char* bytes, size_t length) {
  return telnet_stream::send(bytes, length);
}

void finish() {
  telnet_stream::finish();
  if (telnet.owned && telnet.fd >= 0) close(telnet.fd);
  telnet.fd = -1;
}

const channel::Kind telnet_kind = {"telnet", start_telnet, read, write, finish};
const channel::Kind handed_kind = {"telnet-handed", start_handed, read, write, finish};

}  // namespace telnet_channel
