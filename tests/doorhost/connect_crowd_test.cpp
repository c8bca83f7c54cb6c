// A crowd of callers connecting to `doorhost telnet` at the same moment: every one is queued by
// the listener, taken by the server and answered, with few nodes (the busy line) and with one
// each. Whether any connect had to be retried (the listen queue's length) is a figure of the
// bench (bench/door/connect_crowd.cpp), which counts the kernel's retransmissions.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;
using std::chrono::steady_clock;

constexpr int crowd_size = 300;

struct Caller {
  int fd = -1;
  bool connected = false;
  bool answered = false;  // the server's first byte came
};

// Starts every connect before waiting for any, so that all SYNs reach the listener at once.
bool start_connects(std::vector<Caller>& callers, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (Caller& caller : callers) {
    caller.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (caller.fd < 0) return false;
    int result = connect(caller.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result != 0 && errno != EINPROGRESS) return false;
    caller.connected = result == 0;
  }
  return true;
}

// Waits until each caller is connected and has had a first byte, or the time is up.
void wait_answers(std::vector<Caller>& callers, Server& server, int timeout_ms) {
  auto end = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (steady_clock::now() < end) {
    std::vector<pollfd> waiting;
    std::vector<Caller*> whose;
    for (Caller& caller : callers) {
      if (caller.answered) continue;
      waiting.push_back(
          pollfd{caller.fd, static_cast<short>(caller.connected ? POLLIN : POLLOUT), 0});
      whose.push_back(&caller);
    }
    if (waiting.empty()) return;
    server.read_log(0);
    if (poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (size_t i = 0; i < waiting.size(); ++i) {
      Caller& caller = *whose[i];
      if (waiting[i].revents == 0) continue;
      if (!caller.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(caller.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        caller.connected = error == 0;
        continue;
      }
      char byte[256];
      if (recv(caller.fd, byte, sizeof byte, 0) > 0) caller.answered = true;
    }
  }
}

class ConnectCrowd : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { temp_dir::remove(dir); }
  std::string dir;
};

// With few nodes most of the crowd is turned away with the busy line, with many nodes each
// caller gets a door of his own: either way every caller is taken off the queue at once. The
// crowd comes from one address, so the share per address is off.
TEST_P(ConnectCrowd, EveryCallerOfACrowdIsTakenAndAnswered) {
  Server server;
  ASSERT_TRUE(server.start_server(
      {"--delay-scale", "0", "--nodes", std::to_string(GetParam()), "--nodes-per-address", "0"},
      dir + "/data", dir + "/run"))
      << server.log;
  std::vector<Caller> callers(crowd_size);
  ASSERT_TRUE(start_connects(callers, server.port)) << std::strerror(errno);
  wait_answers(callers, server, wait_limit_ms);
  int connected = 0, answered = 0;
  for (Caller& caller : callers) {
    connected += caller.connected;
    answered += caller.answered;
  }
  for (Caller& caller : callers) close(caller.fd);
  EXPECT_EQ(connected, crowd_size);
  EXPECT_EQ(answered, crowd_size);
}

INSTANTIATE_TEST_SUITE_P(Nodes, ConnectCrowd, ::testing::Values(4, crowd_size),
                         [](const auto& info) { return std::to_string(info.param) + "Nodes"; });

}  // namespace
