// The channel kinds that the table in channel.cpp lists; each is defined beside its routines.
// A new kind (a WebSocket, say) adds its row here and in the table.
#pragma once

#include "doorhost/channels/channel.h"

namespace stdio_channel {
extern const channel::Kind local_kind;
extern const channel::Kind stdio_kind;
}  // namespace stdio_channel

namespace socket_channel {
extern const channel::Kind raw_kind;
extern const channel::Kind raw_handed_kind;
}  // namespace socket_channel

namespace telnet_channel {
extern const channel::Kind telnet_kind;
extern const channel::Kind handed_kind;
}  // namespace telnet_channel

namespace websocket_channel {
extern const channel::Kind kind;
}  // namespace websocket_channel

namespace ssh_server_channel {
extern const channel::Kind kind;
}  // namespace ssh_server_channel
