// Raw mode and its restoration. put_back runs from a crash handler too, so it only calls
// async-signal-safe functions: tcsetattr and write.

#include "doorhost/channels/local_terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "doorhost/channels/ending.h"

namespace local_terminal {
namespace {

constexpr char attributes_off[] = "\x1b[0m\r\n";

struct Terminal {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t wrote = 0;  // whether the visit left the terminal off a fresh line
};

Terminal tty;

void put_back() {
  if (!tty.raw) return;
  tty.raw = 0;
  tcsetattr(tty.in_fd, TCSAFLUSH, &tty.saved);
  // Colours back to normal and the prompt on a line of its own, unless the visit showed
  // nothing at all (a caller the door turned away sees nothing) or already ended on a fresh
  // line (the visit's own end of the screen).
  if (!tty.wrote) return;
  ssize_t written = write(tty.out_fd, attributes_off, sizeof attributes_off - 1);
  (void)written;
}

}  // namespace

bool start(int in_fd, int out_fd, char* error, size_t error_size) {
  tty = Terminal{};
  tty.in_fd = in_fd;
  tty.out_fd = out_fd;
  if (!isatty(in_fd) || tcgetattr(in_fd, &tty.saved) != 0) {
    std::snprintf(error, error_size, "no terminal on the standard input");
    return false;
  }
  ending::on_crash(put_back);

  termios raw = tty.saved;
  // Bytes in and out unchanged; Ctrl-C and Ctrl-\ still end the host, Ctrl-Z is switched off
  // so that a stopped host never leaves the shell a raw terminal.
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (tcsetattr(in_fd, TCSAFLUSH, &raw) != 0) {
    std::snprintf(error, error_size, "cannot put the terminal into raw mode: %s",
                  std::strerror(errno));
    return false;
  }
  tty.raw = 1;
  return true;
}

void restore() {
  put_back();
}

void wrote(const char* bytes, size_t length) {
  if (length == 0) return;
  bool fresh_line = length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n';
  tty.wrote = fresh_line ? 0 : 1;
}

}  // namespace local_terminal
