// The "websocket" channel kind: the handshake from the held request, then the telnet channel
// with the WebSocket as its wire.

#include "doorhost/channels/websocket_channel.h"

#include <cstdio>
#include <cstring>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/channel_kinds.h"
#include "doorhost/channels/telnet_channel.h"
#include "doorhost/channels/websocket_wire.h"

namespace websocket_channel {
namespace {

struct Held {
  char request[websocket_wire::request_limit] = {};
  size_t length = 0;
};

Held held;

channel::Started start(const channel::Start& start, char* error, size_t error_size) {
  channel::terminal = channel::Terminal{};
  if (!websocket_wire::accept(start.fd, held.request, held.length, error, error_size))
    return channel::Started::failed;
  telnet_channel::Wire wire;
  wire.read = websocket_wire::read;
  wire.write = websocket_wire::write;
  return telnet_channel::start_over(wire, start, error, error_size);
}

void finish() {
  telnet_channel::finish();
  websocket_wire::finish();
}

}  // namespace

void hold_request(const char* request, size_t length) {
  held = Held{};
  if (length > sizeof held.request) length = sizeof held.request;
  std::memcpy(held.request, request, length);
  held.length = length;
}

int turn_away(int fd, const char* line) {
  char error[256];
  if (!websocket_wire::accept(fd, held.request, held.length, error, sizeof error)) return 1;
  bool sent = websocket_wire::write(line, std::strlen(line));
  websocket_wire::finish();
  return sent ? 0 : 1;
}

const channel::Kind kind = {"websocket", start, telnet_channel::read, telnet_channel::write,
                            finish};

}  // namespace websocket_channel
