// Addresses in the form ADDR:PORT ([ADDR]:PORT for IPv6, PORT alone for the loopback), and the
// sockets made from them: a listening socket for the server, a connected one for `doorhost
// connect`.
#pragma once

#include <sys/socket.h>

#include <cstddef>

namespace net_address {

constexpr size_t text_limit = 80;  // "[v6 address]:port" with room to spare

// Splits "HOST:PORT", "[HOST]:PORT" or "PORT" alone, which means 127.0.0.1:PORT (port 0 to
// 65535; a listener on port 0 gets a port that the system chooses); false with a message when
// it does not parse. Every listener and `doorhost connect` take addresses by these rules.
bool split(const char* text, char* host, size_t host_size, char* port, size_t port_size,
           char* error, size_t error_size);

// A peer's address as "ADDR:PORT" ("[ADDR]:PORT" for IPv6), or "local" for other families.
void describe(const sockaddr* address, socklen_t length, char* out, size_t size);

// The address of the peer of a connected socket, described as above.
void describe_peer(int fd, char* out, size_t size);

// What counts as one caller's address for a share of the nodes: `address` (a bare address, an
// IPv6 one in brackets or not) with an IPv6 address cut to its first `v6_prefix` bits, as
// "2001:db8:1:2::/64", and an IPv4 one (also in IPv6's ::ffff: form) whole, or cut to its first
// `v4_prefix` bits when that is below 32 ("198.51.100.0/24"). Text that is no address is
// taken as it is. True when the address is an IPv4 one.
bool share_key(const char* address, int v4_prefix, int v6_prefix, char* out, size_t size);

// The longest listen queue the system allows (net.core.somaxconn), so that a crowd of callers
// connecting at once is queued rather than dropped and made to retry a second later.
int listen_backlog();

// A bound, listening socket (close-on-exec, non-blocking, so that the server can take every
// pending caller until none is left); -1 with a message.
int listen_on(const char* text, char* error, size_t error_size);

// A connected socket, giving up after `timeout_ms`; -1 with a message.
int connect_to(const char* text, int timeout_ms, char* error, size_t error_size);

}  // namespace net_address
