// The channel of an SSH caller, on libssh's server side in the node process: the key exchange
// and the login on the accepted socket (any name; the none, password and keyboard-interactive
// methods; one session channel with a pty and a shell, nothing else), then the "ssh" kind's
// bytes over that channel. The pty's terminal type and size, and every window change, go to
// channel::terminal.
#pragma once

#include <cstddef>

namespace ssh_server_channel {

constexpr int login_deadline_ms = 10'000;  // key exchange to shell, for every caller
constexpr size_t user_limit = 256;         // the login name as sent, before the visit cuts it
constexpr int stall_limit_ms = 60'000;     // a write that makes no progress this long: gone
constexpr int close_timeout_ms = 2'000;    // for the last bytes and the close

// Runs the key exchange and the caller's login on `fd`, which the channel takes over, with the
// host keys that ssh_keys prepared, until the caller asked for a shell on a pty; at most
// `deadline_ms`. False with what went wrong (what the caller asked for and was refused, when he
// left after that).
bool log_in(int fd, int deadline_ms, char* error, size_t error_size);

// The name the caller logged in with, as he sent it.
const char* user();

// Shows `line` to a caller who logged in but is not served, and ends the connection.
void turn_away(const char* line);

}  // namespace ssh_server_channel
