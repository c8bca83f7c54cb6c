// No caller waits for the tosser: a telnet caller of `doorhost telnet --interbbs` gets the menu
// soon after connecting and again soon after storing a line, whatever the sysop's FTN software
// is doing: an after-post command that hangs (until it is stopped at 120 s), a JAM base another
// program holds locked for 40 s, a FIFO put in the place of the base's header. Each cause is
// told in the server's log, and what could be sent is sent once the cause is gone. The callers'
// terminal is told (code page 437), so that no wait for a terminal's answers is in the times.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/doorhost/temp_dir.h"
#include "tests/wall/ftn_board.h"
#include "tests/web/program_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using ftn_board::Board;

constexpr long long menu_after_connect_ms = 2500;
constexpr long long menu_after_enter_ms = 1000;
constexpr int locked_for_s = 40;

long long since_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Times {
  long long to_menu = -1, after_enter = -1;
};

// One telnet caller who adds `line` and leaves, timed.
Times caller_adding(const program_fixture::Program& server, const std::string& line) {
  Times times;
  program_fixture::Caller caller;
  Clock::time_point connected = Clock::now();
  if (!program_fixture::call_telnet(caller, server.telnet_port) ||
      !program_fixture::wait_for(caller, program_fixture::menu_shown))
    return times;
  times.to_menu = since_ms(connected);
  program_fixture::type(caller, "\r");
  if (!program_fixture::wait_for(caller, program_fixture::frame_shown)) return times;
  size_t at = caller.seen.size();
  Clock::time_point entered = Clock::now();
  program_fixture::type(caller, line + "\r");
  if (!program_fixture::wait_for(caller, program_fixture::menu_shown, at)) return times;
  times.after_enter = since_ms(entered);
  std::printf("the menu %lld ms after connecting, %lld ms after Enter\n", times.to_menu,
              times.after_enter);
  program_fixture::type(caller, "\x1b[B\x1b[B\r");
  program_fixture::wait_for_end(caller);
  return times;
}

// The caller got the menu soon after connecting and soon after Enter.
void expect_no_wait(const Times& times, const program_fixture::Program& server) {
  EXPECT_GE(times.to_menu, 0) << server.log();
  EXPECT_LE(times.to_menu, menu_after_connect_ms);
  EXPECT_GE(times.after_enter, 0) << server.log();
  EXPECT_LE(times.after_enter, menu_after_enter_ms);
}

// The number of the area's files (or the base's) holding `text`.
int area_holding(const Board& board, const std::string& text) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ftn_board::area_folder(board)))
    if (entry.is_regular_file())
      found += temp_dir::read_file(entry.path()).find(text) != std::string::npos;
  return found;
}

class CallerWait : public ::testing::Test {
 protected:
  void TearDown() override {
    pid_t sender = ftn_board::sender_at_work(board);
    pid_t group = sender > 0 ? getpgid(sender) : -1;
    if (group > 1) kill(-group, SIGTERM);  // the sender and its after-post
    server.stop();
    if (!board.dir.empty()) temp_dir::remove(board.dir);
  }
  Board board;
  program_fixture::Program server;
};

TEST_F(CallerWait, AnAfterPostThatHangs) {
  ASSERT_TRUE(
      ftn_board::make(board, "Board H", "99:1/1", false, {"99:1/2"}, ftn_board::Sending::none));
  temp_dir::write_file(board.link_file(),
                       temp_dir::read_file(board.link_file()) + "after-post = sleep 600\n");
  ASSERT_TRUE(server.start({"--interbbs", board.link_file(), "--charset", "cp437"}))
      << server.log();
  Times times = caller_adding(server, "while the tosser hangs");
  expect_no_wait(times, server);
  // The post is in the area, and its sender waits in the after-post, apart from any caller.
  auto end = Clock::now() + std::chrono::seconds(20);
  while (area_holding(board, "Oneliner: while the tosser hangs") == 0 && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(area_holding(board, "Oneliner: while the tosser hangs"), 1);
  EXPECT_GT(ftn_board::sender_at_work(board), 0);
  // A second caller meanwhile is not held either.
  expect_no_wait(caller_adding(server, "a second caller"), server);
  // The command is stopped at its limit, and that is logged with the post it ran for.
  EXPECT_TRUE(
      server.log_count("after-post `sleep` was stopped after 120 seconds, for the post "
                       "99:1/1 ",
                       1, 150'000))
      << server.log();
}

TEST_F(CallerWait, AJamBaseLockedFortySeconds) {
  ASSERT_TRUE(
      ftn_board::make(board, "Board L", "99:1/1", true, {"99:1/2"}, ftn_board::Sending::packets));
  ftn_board::Post post;
  post.lines = {"tossed before the lock"};
  std::string output;
  ASSERT_TRUE(ftn_board::toss(board, post, output)) << output;
  // As a tosser holds a base it works on: a write lock on the header file's first byte.
  int held = open((board.area() + ".jhr").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(fcntl(held, F_SETLK, &lock), 0);
  Clock::time_point locked = Clock::now();
  ASSERT_TRUE(server.start({"--interbbs", board.link_file(), "--charset", "cp437"}))
      << server.log();
  Times times = caller_adding(server, "while the base is locked");
  expect_no_wait(times, server);
  std::string holder = "locked by another program (process " + std::to_string(getpid()) + ")";
  EXPECT_TRUE(server.log_count(holder, 1)) << server.log();
  // The packet for the uplink does not wait for the base.
  auto packed = Clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(board.dir + "/out/00010002.out") && Clock::now() < packed)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(board.dir + "/out/00010002.out"));
  EXPECT_LT(since_ms(locked), locked_for_s * 1000 / 2) << "sent while the base was locked";
  std::this_thread::sleep_for(std::chrono::seconds(locked_for_s) - (Clock::now() - locked));
  close(held);  // the lock goes with it
  // The post kept in the queue is written once; the watch merges what came before the lock.
  ASSERT_TRUE(ftn_board::wait_sent(board, 60'000)) << server.log();
  EXPECT_EQ(area_holding(board, "Oneliner: while the base is locked"), 1);
  std::string wall;
  auto end = Clock::now() + std::chrono::seconds(30);
  while (wall.find("tossed before the lock") == std::string::npos && Clock::now() < end) {
    wall = web_client::request(server.web_port, "GET", "/wall.json").body;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(wall.find("tossed before the lock"), std::string::npos) << server.log();
  EXPECT_EQ(wall.find("while the base is locked"), wall.rfind("while the base is locked"))
      << "once: " << wall;
}

TEST_F(CallerWait, AFifoInPlaceOfTheBaseHeader) {
  ASSERT_TRUE(
      ftn_board::make(board, "Board F", "99:1/1", true, {"99:1/2"}, ftn_board::Sending::packets));
  std::string header = board.area() + ".jhr";
  ASSERT_EQ(mkfifo(header.c_str(), 0600), 0);
  ASSERT_TRUE(server.start({"--interbbs", board.link_file(), "--charset", "cp437"}))
      << server.log();
  Times times = caller_adding(server, "beside a fifo");
  expect_no_wait(times, server);
  EXPECT_TRUE(server.log_count(header + ": cannot open the JAM base: it is a FIFO", 2))
      << "the watch's merge and the visit's: " << server.log();
  // The sysop's tools say the same at once.
  for (const std::string& command :
       {"interbbs import --interbbs " + board.link_file() + " --data-dir " + board.data_dir(),
        "check --interbbs " + board.link_file() + " --data-dir " + board.data_dir() +
            " --settings " + SAMPLE_SETTINGS + " --door " + ZVKLINE_PEX_PATH,
        "wall list --interbbs " + board.link_file() + " --data-dir " + board.data_dir()}) {
    std::string out;
    Clock::time_point started = Clock::now();
    int status = ftn_board::run("timeout 20 '" + std::string(DOORHOST_PATH) + "' " + command, out);
    EXPECT_EQ(status, 1) << command << ": " << out;
    EXPECT_LT(since_ms(started), 10'000) << command;
    EXPECT_NE(out.find("it is a FIFO, not a regular file"), std::string::npos)
        << command << ": " << out;
  }
}

}  // namespace
