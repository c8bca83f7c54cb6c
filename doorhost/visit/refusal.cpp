// The failure's three roads. stderr is skipped only when it is the very file the caller reads
// (a BBS that runs the door in a pseudo-terminal shows both streams to the caller) and a log
// keeps the reason, so that the caller gets one plain line and not the sysop's wording beside
// it; without a log, stderr is the sysop's only way to learn why.

#include "doorhost/visit/refusal.h"

#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorhost/channels/ending.h"
#include "doorhost/channels/fd_io.h"
#include "doorhost/visit/host_log.h"
#include "doorhost/visit/visit.h"

namespace refusal {
namespace {

constexpr int exit_failed = visit::exit_failed;

struct Refusal {
  int caller_fd = -1;
  double pause_scale = 1.0;
  Who who;
};

Refusal state;

bool same_file(int a, int b) {
  struct stat first {
  }, second{};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

void pause_a_moment() {
  double scale = state.pause_scale < 1.0 ? state.pause_scale : 1.0;
  long ms = static_cast<long>(pause_ms * scale);
  if (ms <= 0) return;
  timespec left{ms / 1000, (ms % 1000) * 1'000'000};
  // A hang-up or a stop during the pause ends it: nobody is left to read the line.
  while (nanosleep(&left, &left) != 0 && errno == EINTR && ending::requested() == 0) {
  }
}

// A terminal that turns LF into CR LF itself (a BBS's pseudo-terminal before the visit set it
// raw) would show CR CR LF: there the line ends are sent as LF alone.
size_t for_terminal(char* line, size_t length) {
  termios modes{};
  if (tcgetattr(state.caller_fd, &modes) != 0) return length;
  if ((modes.c_oflag & OPOST) == 0 || (modes.c_oflag & ONLCR) == 0) return length;
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    if (line[i] == '\r' && i + 1 < length && line[i + 1] == '\n') continue;
    line[kept++] = line[i];
  }
  return kept;
}

void tell_caller(const char* message) {
  char line[caller_line_limit];
  size_t length = for_terminal(line, caller_line(message, line, sizeof line));
  bool sent = fd_io::is_socket(state.caller_fd) ? fd_io::send_all(state.caller_fd, line, length)
                                                : fd_io::write_all(state.caller_fd, line, length);
  if (sent) pause_a_moment();
}

}  // namespace

void reset() {
  state = Refusal{};
}

void aim(int caller_fd) {
  state.caller_fd = caller_fd;
}

void set_pause_scale(double scale) {
  state.pause_scale = scale;
}

void set_who(const Who& who) {
  state.who = who;
}

const Who& who() {
  return state.who;
}

size_t describe(char* out, size_t size) {
  if (size == 0) return 0;
  size_t length = 0;
  auto add = [&](const char* format, const char* text, int number) {
    if (length >= size) return;
    int made = text != nullptr ? std::snprintf(out + length, size - length, format, text)
                               : std::snprintf(out + length, size - length, format, number);
    if (made > 0) length += static_cast<size_t>(made);
    if (length >= size) length = size - 1;
  };
  if (state.who.node == 0 && state.who.user[0] == '\0' && state.who.peer[0] == '\0') {
    add("%s", "doorhost", 0);  // no visit yet: the server starting
  } else if (state.who.node > 0) {
    add("node %d", nullptr, state.who.node);
  } else {
    add("%s", "node -", 0);
  }
  if (state.who.user[0] != '\0') add(" user %s", state.who.user, 0);
  if (state.who.peer[0] != '\0') add(" peer %s", state.who.peer, 0);
  return length;
}

bool stderr_only_for_log() {
  bool stderr_is_caller = state.caller_fd >= 0 && same_file(STDERR_FILENO, state.caller_fd);
  return stderr_is_caller && host_log::target() != host_log::Target::none;
}

int fail(const char* message, const char* for_caller) {
  char who_text[3 * name_limit];
  describe(who_text, sizeof who_text);
  if (!stderr_only_for_log()) {
    std::fprintf(stderr, "doorhost: %s\n", message);
    std::fflush(stderr);
  }
  host_log::to_log_only("%s: the door cannot start: %s", who_text, message);
  if (state.caller_fd >= 0) tell_caller(for_caller != nullptr ? for_caller : message);
  return exit_failed;
}

int fail_at_end(const char* message) {
  char who_text[3 * name_limit];
  describe(who_text, sizeof who_text);
  std::fprintf(stderr, "doorhost: %s\n", message);
  std::fflush(stderr);
  host_log::to_log_only("%s: the visit failed: %s", who_text, message);
  return exit_failed;
}

size_t caller_line(const char* message, char* out, size_t size) {
  constexpr char head[] = "\r\nThe door cannot start: ";
  constexpr char tail[] = ". Tell the sysop.\r\n";
  if (size < sizeof head + sizeof tail) return 0;
  size_t length = 0;
  std::memcpy(out, head, sizeof head - 1);
  length = sizeof head - 1;
  size_t room = size - length - sizeof tail;
  for (const char* at = message; *at != '\0' && room > 0; ++at, --room) {
    auto byte = static_cast<unsigned char>(*at);
    out[length++] = byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '?';
  }
  while (length > sizeof head - 1 && out[length - 1] == '.') --length;
  std::memcpy(out + length, tail, sizeof tail);
  return length + sizeof tail - 1;
}

}  // namespace refusal
