// The table of channel kinds, looked up by name.

#include "doorhost/channels/channel.h"

#include <cstring>

#include "doorhost/channels/channel_kinds.h"

namespace channel {

Terminal terminal;

namespace {

const Kind* const kinds[] = {
    &stdio_channel::local_kind,       &stdio_channel::stdio_kind,   &socket_channel::raw_kind,
    &socket_channel::raw_handed_kind, &telnet_channel::telnet_kind, &telnet_channel::handed_kind,
    &websocket_channel::kind,         &ssh_server_channel::kind,
};

}  // namespace

const Kind* find(const char* name) {
  for (const Kind* kind : kinds) {
    if (std::strcmp(kind->name, name) == 0) return kind;
  }
  return nullptr;
}

}  // namespace channel
