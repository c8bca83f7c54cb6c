// The terminal side of a visit over a real pseudo-terminal: PC keys reach the door's handler one
// per poll, other bytes reach host_poll_key, a lone escape waits for quiet, and host_input edits
// a line with its echo in the terminal's character set.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "doorhost/charset.h"
#include "doorhost/local_session.h"
#include "doorhost/terminal.h"

namespace {

std::vector<int16_t> handled;
int16_t handler_answer = 1;

int16_t record_key(int16_t code) {
  handled.push_back(code);
  return handler_answer;
}

class DoorhostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    handled.clear();
    handler_answer = 1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char error[256];
    ASSERT_TRUE(terminal::start(slave, slave, error, sizeof error)) << error;
    ASSERT_TRUE(charset::start(charset::Mode::utf8, error, sizeof error)) << error;
    local_session::reset(0);
    local_session::fill(slots);
    drain();  // what starting the terminal wrote
  }
  void TearDown() override {
    terminal::restore();
    charset::reset();
    close(master);
    close(slave);
  }

  void install() {
    auto install = reinterpret_cast<host_install_handler_fn>(slots[host_install_handler_slot]);
    EXPECT_EQ(install(host_handler_keyboard, record_key, nullptr), 1);
  }
  uint8_t poll_key() { return reinterpret_cast<host_poll_key_fn>(slots[host_poll_key_slot])(); }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Let the bytes cross the pseudo-terminal before the next poll looks.
    pollfd waiting{slave, POLLIN, 0};
    poll(&waiting, 1, 1000);
  }

  // Polls until `count` bytes came (or a second passed); keys go to the handler meanwhile.
  std::string poll_bytes(size_t count) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      uint8_t c = poll_key();
      if (c != 0) got += static_cast<char>(c);
    }
    return got;
  }

  std::string drain() {
    std::string got;
    for (;;) {
      pollfd waiting{master, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) return got;
      char bytes[512];
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) return got;
      got.append(bytes, static_cast<size_t>(n));
    }
  }

  int master = -1, slave = -1;
  host_op slots[host_slot_count] = {};
};

TEST_F(DoorhostSession, PcKeysGoToTheHandlerOnePerPollAndBytesToThePoll) {
  install();
  type("\x1b[B\x1b[Ba\x1bOP\xc3\xa9\x1b[5~");
  EXPECT_EQ(poll_bytes(6), std::string("a\x82\x1b[5~"));
  EXPECT_EQ(handled, (std::vector<int16_t>{0x5000, 0x5000, 0x3B00}));
  // Each hooked key had a poll of its own, so the door read the first Down before the second.
}

TEST_F(DoorhostSession, KeysTheHandlerRefusesOrNobodyTakesAreDropped) {
  handler_answer = 0;
  install();
  type(
      "\x1b[A"
      "b");
  EXPECT_EQ(poll_bytes(1), "b");
  EXPECT_EQ(handled, (std::vector<int16_t>{0x4800}));
  local_session::reset(0);  // no handler installed any more
  type(
      "\x1bOD"
      "c");
  EXPECT_EQ(poll_bytes(1), "c");
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(DoorhostSession, LoneEscapeReachesThePollAfterQuiet) {
  install();
  type("\x1b");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(poll_bytes(1), "\x1b");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_TRUE(handled.empty());
  // A split UTF-8 character waits for its second half.
  type("\xc3");
  EXPECT_EQ(poll_key(), 0);
  type("\xb6");
  EXPECT_EQ(poll_bytes(1), "\x94");
}

TEST_F(DoorhostSession, PollsStayBackToBackLongAfterAByte) {
  type("x");
  EXPECT_EQ(poll_bytes(1), "x");
  // The door waits 1000 polls for the rest of a sequence; none of them may pause. A pause of
  // even one millisecond each would take over a second here.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < local_session::idle_polls_before_sleep; ++i) ASSERT_EQ(poll_key(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(DoorhostSession, InputEditsALineWithEchoInUtf8) {
  install();
  auto input = reinterpret_cast<host_input_fn>(slots[host_input_slot]);
  type(
      "h\xc3\xa9\xe2\x82\xac\x7f"
      "x\x1b[A\r");
  char buffer[80];
  std::memset(buffer, '#', sizeof buffer);
  input(buffer, 10, host_input_plain);
  EXPECT_STREQ(buffer, "hx");
  EXPECT_EQ(drain(), "h\u00e9\a\b \bx");
  EXPECT_TRUE(handled.empty()) << "keys typed into a line are not offered to the door";

  // Nothing allowed: empty at once, nothing read.
  type("late\r");
  input(buffer, 0, host_input_plain);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(poll_bytes(5), "late\r");
}

TEST_F(DoorhostSession, OutputReachesTheTerminalConverted) {
  auto print = reinterpret_cast<host_printf_fn>(slots[host_printf_slot]);
  auto clear_eol = reinterpret_cast<host_clear_eol_fn>(slots[host_clear_eol_slot]);
  auto announce = reinterpret_cast<host_announce_fn>(slots[host_announce_slot]);
  EXPECT_EQ(print("\x1b[%d;%dH%c[%s", 23, 7, 0xfe, "100%"), 13);
  clear_eol();
  announce("ZVK!LINE", "");
  EXPECT_EQ(drain(), "\x1b[23;7H\u25a0[100%\x1b[K");
  EXPECT_STREQ(local_session::announced(), "ZVK!LINE");
}

}  // namespace
