// Callers that would keep nodes from others: a bot that presses a real key every second is let
// go at the visit limit, told before and at the end; one host's many IPv6 addresses share one
// address's nodes (their /64, in a network namespace of the test's own); an IPv4 /24 holds no
// more than --nodes-per-net.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;
using Clock = std::chrono::steady_clock;

constexpr const char* down = "\x1b[B";

class BotCallers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { temp_dir::remove(dir); }

  // Callers from each of `sources` to the server, one after the other, each held open; gives
  // how many the server took in (the rest were turned away with `refused`).
  int admitted_of(Server& server, const std::string& target,
                  const std::vector<std::string>& sources, const std::string& refused,
                  std::vector<std::unique_ptr<RawClient>>& held) {
    int admitted = 0;
    for (const std::string& source : sources) {
      auto caller = std::make_unique<RawClient>();
      EXPECT_TRUE(caller->connect_from(source, target, server.port)) << source;
      // A caller taken in sees the door's menu; one turned away hears why and is let go.
      while (caller->read_some(wait_limit_ms) && caller->text.find("leave") == std::string::npos &&
             caller->text.find(refused) == std::string::npos) {
      }
      if (caller->text.find("leave") != std::string::npos) {
        ++admitted;
      } else {
        EXPECT_NE(caller->text.find(refused), std::string::npos) << source << ": " << caller->text;
      }
      held.push_back(std::move(caller));
    }
    return admitted;
  }

  std::string dir;
};

// Down is a real key, so the idle time-out never comes; the visit limit (a tenth of a minute
// here) does, with the notice half of it before and the end's notice on the last row.
TEST_F(BotCallers, ABotPressingDownEverySecondIsLetGoAtTheVisitLimit) {
  Server server;
  ASSERT_TRUE(server.start_server({"--delay-scale", "0", "--visit-limit", "0.1"}, dir + "/data",
                                  dir + "/run"))
      << server.log;
  RawClient bot;
  ASSERT_TRUE(bot.connect_to(server.port));
  ASSERT_TRUE(bot.wait_text("leave")) << bot.text;
  auto began = Clock::now();
  auto next_key = began;
  while (!bot.closed && Clock::now() - began < std::chrono::seconds(30)) {
    if (Clock::now() >= next_key) {
      bot.send(down);
      next_key += std::chrono::seconds(1);
    }
    bot.read_some(50);
  }
  double lasted = std::chrono::duration<double>(Clock::now() - began).count();
  EXPECT_TRUE(bot.closed) << "the node was still open after 30 s";
  EXPECT_GE(lasted, 4.0) << "let go before the limit";
  size_t warned = bot.text.find("Your time is nearly up: this node closes in 3 seconds.");
  size_t ended = bot.text.find("Your time is up: this node is closing. Call again!");
  EXPECT_NE(warned, std::string::npos) << bot.text;
  EXPECT_NE(ended, std::string::npos) << bot.text;
  EXPECT_LT(warned, ended);
  EXPECT_TRUE(server.wait_log("disconnected after")) << server.log;
  EXPECT_NE(server.log.find(": time up"), std::string::npos) << server.log;
}

// Nine addresses of one /64 are one host: together they hold the share of one address (unless
// the prefix says that each address counts alone); a tenth from the next /64 still gets in.
TEST_F(BotCallers, NineAddressesOfOneIpv6NetworkHoldOnlyOneShare) {
  int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  if (unshare(CLONE_NEWNET) != 0) {
    close(home);
    GTEST_SKIP() << "no network namespace can be made here (unshare: " << std::strerror(errno)
                 << "); nothing else gives this machine nine IPv6 addresses of one /64";
  }
  // Back into the machine's own network whatever the test's outcome.
  struct Home {
    int fd;
    ~Home() {
      setns(fd, CLONE_NEWNET);
      close(fd);
    }
  } back{home};
  std::string setup = "ip link set lo up";
  std::vector<std::string> one_host;
  for (int i = 1; i <= 9; ++i) one_host.push_back("2001:db8:28:64::" + std::to_string(i));
  const std::string next_net = "2001:db8:28:65::1";
  for (const std::string& address : one_host)
    setup += " && ip -6 addr add " + address + "/128 dev lo nodad";
  setup += " && ip -6 addr add " + next_net + "/128 dev lo nodad";
  ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
  struct Case {
    std::vector<std::string> options;
    int admitted;
  };
  const Case cases[] = {
      {{"--nodes-per-address", "3"}, 3},
      {{"--nodes-per-address", "3", "--ipv6-prefix", "128"}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.size() > 2 ? "each address alone" : "by the /64");
    Server server;
    server.listen = "[2001:db8:28:64::1]:0";
    std::vector<std::string> options = {"--delay-scale", "0", "--charset", "cp437"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    std::string run = dir + "/run" + std::to_string(c.admitted);
    ASSERT_TRUE(server.start_server(options, dir + "/data", run)) << server.log;
    std::vector<std::unique_ptr<RawClient>> held;
    EXPECT_EQ(admitted_of(server, "2001:db8:28:64::1", one_host,
                          "Your address already holds 3 nodes, the most one may.", held),
              c.admitted)
        << server.log;
    EXPECT_EQ(admitted_of(server, "2001:db8:28:64::1", {next_net}, "no refusal", held), 1)
        << server.log;
  }
}

// IPv4 callers share by their address alone; --nodes-per-net caps a /24 besides. Loopback's
// 127.0.0.0/8 gives the addresses.
TEST_F(BotCallers, AnIpv4NetworkHoldsNoMoreThanItsOwnShare) {
  Server server;
  ASSERT_TRUE(server.start_server({"--delay-scale", "0", "--charset", "cp437",
                                   "--nodes-per-address", "2", "--nodes-per-net", "3"},
                                  dir + "/data", dir + "/run"))
      << server.log;
  std::vector<std::unique_ptr<RawClient>> held;
  EXPECT_EQ(admitted_of(server, "127.0.0.1", {"127.0.0.2", "127.0.0.2", "127.0.0.2"},
                        "Your address already holds 2 nodes", held),
            2);
  EXPECT_EQ(admitted_of(server, "127.0.0.1", {"127.0.0.3", "127.0.0.4"},
                        "Your network already holds 3 nodes, the most one may.", held),
            1);
  EXPECT_EQ(admitted_of(server, "127.0.0.1", {"127.0.1.2"}, "no refusal", held), 1);
  EXPECT_TRUE(server.wait_log("turned away: Your network already holds 3 nodes")) << server.log;
}

}  // namespace
