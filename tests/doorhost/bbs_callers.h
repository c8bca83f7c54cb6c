// What a BBS's side of a door visit looks like in the tests: the caller's end of a descriptor
// (a terminal that answers the host's cursor question as a code page 437 or UTF-8 terminal, or
// not at all), doorhost in a pseudo-terminal of the BBS, and the loopback port a BBS opens for a
// door that connects back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"

namespace bbs_callers {

using net_fixture::wait_limit_ms;

inline const std::string down = "\x1b[B", enter = "\r";

// The host's question where the cursor is, and a terminal's answers after the host wrote one
// two-byte character: a code page 437 terminal (as BBS terminals are) shows two characters and
// says column 3, a UTF-8 terminal column 2.
inline const std::string position_request = "\x1b[6n";
inline const std::string cp437_answer = "\x1b[1;3R", utf8_answer = "\x1b[1;2R";

// The caller's end: bytes from one descriptor, collected until a text shows or the descriptor
// ends; the cursor question is answered as the caller's terminal would.
struct Reader {
  int fd = -1;
  std::string text;
  bool ended = false;
  std::string answer = cp437_answer;
  size_t answered_to = 0;  // where the last question answered ends

  void read_some(int timeout_ms) {
    pollfd waiting{fd, POLLIN, 0};
    if (ended || poll(&waiting, 1, timeout_ms) <= 0) return;
    char bytes[8192];
    ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) {
      ended = true;
      return;
    }
    text.append(bytes, static_cast<size_t>(got));
    size_t asked = text.find(position_request, answered_to);
    if (asked != std::string::npos) {
      answered_to = asked + position_request.size();
      send(answer);
    }
  }
  // The input frame's left edge as this caller's terminal receives it.
  std::string frame() const { return answer == utf8_answer ? "\xe2\x96\xa0[\"" : "\xfe[\""; }
  bool wait_text(const std::string& what, size_t from = 0, int timeout_ms = wait_limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text.find(what, from) == std::string::npos) {
      if (ended || std::chrono::steady_clock::now() > end) return false;
      read_some(20);
    }
    return true;
  }
  void drain() {
    while (!ended) read_some(20);
  }
  void send(const std::string& bytes) {
    ssize_t sent = write(fd, bytes.data(), bytes.size());
    (void)sent;
  }
  // Adds a line through the menu and leaves.
  bool add_line_and_leave(const std::string& line) {
    if (!wait_text("leave")) return false;
    send(enter);
    if (!wait_text(frame())) return false;
    send(line + "\r");
    size_t seen = text.size();
    if (!wait_text(line, 0)) return false;
    if (!wait_text("leave", seen)) return false;
    send(down + down + enter);
    return true;
  }
};

// In a child: becomes doorhost with `arguments`.
[[noreturn]] inline void exec_doorhost(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  static std::string program = DOORHOST_PATH;
  argv.push_back(program.data());
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

// doorhost in a pseudo-terminal of 80x25: the terminal is its standard input, output and error.
struct PtyDoor {
  pid_t pid = -1;
  Reader terminal;

  ~PtyDoor() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (terminal.fd >= 0) close(terminal.fd);
  }
  // How the BBS starts the door besides its arguments: variables it sets in the environment,
  // the folder it runs the door in, a descriptor it leaves open for the door, a terminal that
  // turns LF into CR LF (one the door has not set raw yet).
  struct Launch {
    std::vector<std::pair<std::string, std::string>> environment;
    std::string folder;
    int keep_fd = -1;
  };
  bool start(const std::vector<std::string>& arguments) { return start(arguments, Launch{}); }
  bool start(const std::vector<std::string>& arguments, const Launch& launch) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    pid = forkpty(&terminal.fd, nullptr, nullptr, &size);
    if (pid < 0) return false;
    if (pid == 0) {
      for (const auto& [name, value] : launch.environment) setenv(name.c_str(), value.c_str(), 1);
      if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0) _exit(126);
      if (launch.keep_fd >= 0) fcntl(launch.keep_fd, F_SETFD, 0);
      exec_doorhost(arguments);
    }
    return true;
  }
  // The exit status, -1 when it did not end in time; the terminal is read to its end meanwhile.
  int finish(int timeout_ms = wait_limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      terminal.read_some(20);
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        terminal.read_some(50);
        return status;
      }
    }
    return -1;
  }
};

// The loopback port the BBS listens on for a door that connects back.
struct DoorPort {
  int listener = -1;
  int port = 0;
  ~DoorPort() {
    if (listener >= 0) close(listener);
  }
  bool open() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (listen(listener, 1) != 0) return false;
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return true;
  }
  int take(int timeout_ms = wait_limit_ms) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
};

}  // namespace bbs_callers
