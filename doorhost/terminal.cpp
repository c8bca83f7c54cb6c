// Raw mode and its restoration. The signal handlers only call async-signal-safe functions:
// tcsetattr, write, unlink (of an unfinished wall file) and raise.

#include "doorhost/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/dos_file.h"

namespace terminal {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                  SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr char attributes_off[] = "\x1b[0m\r\n";

struct Terminal {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t wrote = 0;  // whether the visit sent anything to the terminal
};

Terminal tty;

void put_back() {
  if (!tty.raw) return;
  tty.raw = 0;
  tcsetattr(tty.in_fd, TCSAFLUSH, &tty.saved);
  // Colours back to normal and the prompt on a line of its own, unless the visit showed
  // nothing at all (a caller the door turned away sees nothing).
  if (!tty.wrote) return;
  ssize_t written = write(tty.out_fd, attributes_off, sizeof attributes_off - 1);
  (void)written;
}

// Restores the terminal, drops an unfinished wall file, then lets the signal do what it does
// by default (end the program, with a core for a crash).
void on_signal(int number) {
  put_back();
  dos_file::discard_writes_on_signal();
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

bool start(int in_fd, int out_fd, char* error, size_t error_size) {
  tty = Terminal{};
  tty.in_fd = in_fd;
  tty.out_fd = out_fd;
  if (!isatty(in_fd) || tcgetattr(in_fd, &tty.saved) != 0) {
    std::snprintf(error, error_size, "doorhost local needs a terminal on its standard input");
    return false;
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int number : ending_signals) sigaddset(&action.sa_mask, number);
  action.sa_flags = SA_RESETHAND;
  for (int number : ending_signals) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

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

bool write_all(const char* bytes, size_t length) {
  if (length > 0) tty.wrote = 1;
  while (length > 0) {
    ssize_t done = write(tty.out_fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

int read_bytes(char* out, size_t size, int timeout_ms) {
  pollfd waiting{tty.in_fd, POLLIN, 0};
  int ready = poll(&waiting, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if ((waiting.revents & POLLIN) == 0) return -1;  // hung up
  ssize_t got = read(tty.in_fd, out, size);
  if (got < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
  return got == 0 ? -1 : static_cast<int>(got);
}

int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void sleep_ms(double milliseconds) {
  if (!(milliseconds > 0)) return;
  timespec left{};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>((milliseconds - left.tv_sec * 1000.0) * 1e6);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace terminal
