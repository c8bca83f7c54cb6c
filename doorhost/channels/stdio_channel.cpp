// The channels on the standard descriptors: "local", this terminal in raw mode (a terminal is
// required), and "stdio", whatever a BBS connected to standard input and output, put into raw
// mode only when it is a terminal, whose size is then the caller's.

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/channel_kinds.h"
#include "doorhost/channels/fd_io.h"
#include "doorhost/channels/local_terminal.h"

namespace stdio_channel {
namespace {

struct Stdio {
  bool socket_out = false;  // a BBS may hand over a socket as standard output
};

Stdio stdio;

channel::Started start_common(bool need_terminal, char* error, size_t error_size) {
  stdio = Stdio{};
  stdio.socket_out = fd_io::is_socket(STDOUT_FILENO);
  channel::terminal = channel::Terminal{};
  bool tty = isatty(STDIN_FILENO) != 0;
  if (!tty && need_terminal) {
    std::snprintf(error, error_size,
                  "doorhost local needs a terminal on its standard input (a BBS uses "
                  "doorhost stdio)");
    return channel::Started::failed;
  }
  if (tty && !local_terminal::start(STDIN_FILENO, STDOUT_FILENO, error, error_size))
    return channel::Started::failed;
  channel::terminal.is_tty = tty;
  winsize size{};
  if (tty && ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    channel::terminal.columns = size.ws_col;
    channel::terminal.rows = size.ws_row;
  }
  return channel::Started::ready;
}

channel::Started start_local(const channel::Start&, char* error, size_t error_size) {
  return start_common(true, error, error_size);
}

channel::Started start_stdio(const channel::Start&, char* error, size_t error_size) {
  return start_common(false, error, error_size);
}

int read(char* out, size_t size, int timeout_ms) {
  return fd_io::read_some(STDIN_FILENO, out, size, timeout_ms);
}

bool write(const char* bytes, size_t length) {
  local_terminal::wrote(bytes, length);
  return stdio.socket_out ? fd_io::send_all(STDOUT_FILENO, bytes, length)
                          : fd_io::write_all(STDOUT_FILENO, bytes, length);
}

void finish() {
  local_terminal::restore();
}

}  // namespace

const channel::Kind local_kind = {"local", start_local, read, write, finish};
const channel::Kind stdio_kind = {"stdio", start_stdio, read, write, finish};

}  // namespace stdio_channel
