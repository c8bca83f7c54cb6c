// The web process: forked before any node, it runs the web listener's event loop until the node
// server's end of the pair closes. A caller crosses as one SOCK_SEQPACKET message: the address
// and the request in the payload, the connection as SCM_RIGHTS.

#include "doorhost/web/web_front.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "doorhost/host/capabilities.h"
#include "doorhost/visit/host_log.h"

namespace web_front {
namespace {

namespace net = boost::asio;
using error_code = boost::system::error_code;

constexpr char ready_byte = 'R';

struct Message {
  char address[web_server::address_limit];
  char request[request_limit];
};

struct Front {
  int pair_fd = -1;  // the web process's end
  std::optional<net::posix::stream_descriptor> watch;
  int kept_out[kept_out_limit] = {};
  int kept_out_count = 0;
};

Front front;

// The node server's log: local time, then the line, to stderr and to --log.
void log_line(const char* line) {
  host_log::line("%s", line);
}

bool hand_over(net::ip::tcp::socket& socket, const web_server::Request& request,
               const char* address) {
  static Message message;
  std::memset(&message, 0, sizeof message);
  std::snprintf(message.address, sizeof message.address, "%s", address);
  std::ostringstream text;
  text << request;
  std::string bytes = text.str();
  if (bytes.size() > sizeof message.request) return false;
  std::memcpy(message.request, bytes.data(), bytes.size());
  iovec part{&message, offsetof(Message, request) + bytes.size()};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  int fd = socket.native_handle();
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  // The node server reads at once; when it lags this far behind, the caller is told to retry.
  return sendmsg(front.pair_fd, &header, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

void watch_pair() {
  front.watch->async_wait(net::posix::stream_descriptor::wait_read, [](error_code error) {
    char byte = 0;
    ssize_t got = error ? 0 : recv(front.pair_fd, &byte, 1, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
      watch_pair();
      return;
    }
    web_server::stop();  // the node server is gone or going: stop listening
    front.watch->close();
  });
}

[[noreturn]] void run(web_server::Config config, int pair_fd) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  front.pair_fd = pair_fd;
  net::io_context io(1);
  config.start_node = hand_over;
  config.log = log_line;
  char error[512];
  if (!web_server::start(io, config, error, sizeof error)) {
    std::fprintf(stderr, "doorhost: %s\n", error);
    _exit(1);
  }
  capabilities::drop_all();  // it listens; what browsers send is read without any right
  if (send(pair_fd, &ready_byte, 1, MSG_NOSIGNAL) != 1) _exit(1);
  front.watch.emplace(io, pair_fd);
  watch_pair();
  io.run();
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

bool start(const web_server::Config& config, int& handoff_fd, char* error, size_t error_size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    std::snprintf(error, error_size, "cannot start the web listener: %s", std::strerror(errno));
    return false;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::snprintf(error, error_size, "cannot start the web listener: %s", std::strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    for (int i = 0; i < front.kept_out_count; ++i) close(front.kept_out[i]);
    // The web process ends with the node server (its end of the pair closes, or it dies), not
    // on the terminal's interrupt or hang-up, which the server answers with its own shutdown.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    run(config, pair[1]);
  }
  close(pair[1]);
  pollfd ready{pair[0], POLLIN, 0};
  char byte = 0;
  if (poll(&ready, 1, ready_timeout_ms) != 1 || recv(pair[0], &byte, 1, 0) != 1 ||
      byte != ready_byte) {
    close(pair[0]);
    std::snprintf(error, error_size, "the web listener on %s port %u did not start", config.address,
                  config.port);
    return false;
  }
  handoff_fd = pair[0];
  return true;
}

void keep_out(int fd) {
  if (fd >= 0 && front.kept_out_count < kept_out_limit) front.kept_out[front.kept_out_count++] = fd;
}

bool receive(int handoff_fd, Caller& caller, bool& ended) {
  static Message message;
  caller = Caller{};
  ended = false;
  iovec part{&message, sizeof message};
  char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = recvmsg(handoff_fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
  // Every descriptor that came is taken, so that none is left open by mistake.
  for (cmsghdr* rights = CMSG_FIRSTHDR(&header); rights != nullptr;
       rights = CMSG_NXTHDR(&header, rights)) {
    if (rights->cmsg_level != SOL_SOCKET || rights->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (rights->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(rights) + i * sizeof(int), sizeof fd);
      if (caller.fd < 0) {
        caller.fd = fd;
      } else {
        close(fd);
      }
    }
  }
  size_t head = offsetof(Message, request);
  bool whole =
      got > static_cast<ssize_t>(head) && (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (!whole || caller.fd < 0) {
    if (caller.fd >= 0) close(caller.fd);
    caller.fd = -1;
    return false;
  }
  std::memcpy(caller.address, message.address, sizeof caller.address);
  caller.address[sizeof caller.address - 1] = '\0';
  caller.request_length = static_cast<size_t>(got) - head;
  std::memcpy(caller.request, message.request, caller.request_length);
  return true;
}

}  // namespace web_front
