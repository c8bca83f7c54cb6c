// Boards that share one wall over FTN echomail, all on loopback and all real: a binkd mailer per
// board on its own port, with its own password per link, crashmail as each board's tosser
// (binkd tosses every packet on arrival), and `doorhost telnet --interbbs` serving each board's
// callers and web page. Board A links to boards B and C. With every board on JAM writing its own
// packets, and again with B on *.MSG exported by crashmail's scan: a caller on A adds a line and
// it reaches B's and C's walls with its author and A as the source; a caller on B adds one and it
// reaches A, and C through A; every toss has no bad message and no dupe. The time a line takes
// is printed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
using ftn_board::Sending;

constexpr int travel_limit_ms = 90'000;  // generous: the machine is shared

std::string wall_json(const program_fixture::Program& board) {
  return web_client::request(board.web_port, "GET", "/wall.json").body;
}

// Waits until `text` shows in the board's /wall.json with `source` beside it: the ten-line file
// takes a merged line a moment before the record commits what it knows of it. The time it
// took, or -1.
long long wait_on_wall(const program_fixture::Program& board, const std::string& text,
                       const std::string& source, Clock::time_point since) {
  while (Clock::now() - since < std::chrono::milliseconds(travel_limit_ms)) {
    std::string wall = wall_json(board);
    if (wall.find(text) != std::string::npos &&
        wall.find("\"source\":\"" + source + "\"") != std::string::npos)
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// The board's Atom feed once it holds every one of `titles`, or as it is at the time limit.
web_client::Reply feed_with(const program_fixture::Program& board,
                            const std::vector<std::string>& titles) {
  Clock::time_point since = Clock::now();
  web_client::Reply feed;
  for (;;) {
    feed = web_client::request(board.web_port, "GET", "/wall.atom");
    bool all = feed.status == 200;
    for (const std::string& title : titles)
      all = all && feed.body.find("<title>" + title + "</title>") != std::string::npos;
    if (all || Clock::now() - since > std::chrono::milliseconds(travel_limit_ms)) return feed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// One caller who adds `line` and leaves; the moment the line was sent.
Clock::time_point add_line(const program_fixture::Program& board, const std::string& line) {
  program_fixture::Caller caller;
  EXPECT_TRUE(program_fixture::call_telnet(caller, board.telnet_port));
  EXPECT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
  program_fixture::type(caller, "\r");
  EXPECT_TRUE(program_fixture::wait_for(caller, program_fixture::frame_shown));
  Clock::time_point sent = Clock::now();
  program_fixture::type(caller, line + "\r");
  size_t at = caller.seen.size();
  EXPECT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown, at));
  program_fixture::type(caller, "\x1b[B\x1b[B\r");
  EXPECT_TRUE(program_fixture::wait_for_end(caller));
  return sent;
}

size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// The numbers crashmail's log gives after each toss for a counter ("Bad messages:"), summed.
int tossed_count(const Board& board, const std::string& counter) {
  std::string log = temp_dir::read_file(board.dir + "/crashmail.log");
  int sum = 0;
  for (size_t at = log.find(counter); at != std::string::npos; at = log.find(counter, at + 1))
    sum += std::atoi(log.c_str() + at + counter.size());
  return sum;
}

struct Layout {
  const char* name;
  bool b_jam;
  Sending b_sending;
};

class WallTwoBoards : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    for (Board* board : {&a, &b, &c}) ftn_board::stop_binkd(*board);
  }
  Board a, b, c;
  program_fixture::Program on_a, on_b, on_c;
};

TEST_P(WallTwoBoards, ALineFromOneBoardShowsOnTheOthersWithItsAuthorAndSource) {
  const Layout& layout = GetParam();
  ASSERT_TRUE(
      ftn_board::make(a, "Board A", "99:1/1", true, {"99:1/2", "99:1/3"}, Sending::packets));
  ASSERT_TRUE(ftn_board::make(b, "Board B", "99:1/2", layout.b_jam, {"99:1/1"}, layout.b_sending));
  ASSERT_TRUE(ftn_board::make(c, "Board C", "99:1/3", true, {"99:1/1"}, Sending::packets));
  for (Board* board : {&a, &b, &c}) board->binkd_port = program_fixture::free_port();
  ASSERT_TRUE(ftn_board::start_binkd(a, {{&b, "a-b-pass"}, {&c, "a-c-pass"}}));
  ASSERT_TRUE(ftn_board::start_binkd(b, {{&a, "a-b-pass"}}));
  ASSERT_TRUE(ftn_board::start_binkd(c, {{&a, "a-c-pass"}}));
  ASSERT_TRUE(on_a.start({"--interbbs", a.link_file()})) << on_a.log();
  ASSERT_TRUE(on_b.start({"--interbbs", b.link_file()})) << on_b.log();
  ASSERT_TRUE(on_c.start({"--interbbs", c.link_file()})) << on_c.log();

  Clock::time_point sent = add_line(on_a, "hello from board A");
  long long to_b = wait_on_wall(on_b, "hello from board A", "Board A", sent);
  long long to_c = wait_on_wall(on_c, "hello from board A", "Board A", sent);
  ASSERT_GE(to_b, 0) << on_b.log();
  ASSERT_GE(to_c, 0) << on_c.log();
  std::printf("%s: a line from a caller on A reached B's wall in %lld ms, C's in %lld ms\n",
              layout.name, to_b, to_c);
  std::string on_b_wall = wall_json(on_b);
  EXPECT_NE(on_b_wall.find("\"author\":\"Anonymous\",\"source\":\"Board A\""), std::string::npos)
      << on_b_wall;
  EXPECT_NE(on_b_wall.find("\"remote\":true"), std::string::npos) << on_b_wall;
  EXPECT_NE(wall_json(on_c).find("\"source\":\"Board A\""), std::string::npos);

  sent = add_line(on_b, "and back from board B");
  long long to_a = wait_on_wall(on_a, "and back from board B", "Board B", sent);
  long long through_a = wait_on_wall(on_c, "and back from board B", "Board B", sent);
  ASSERT_GE(to_a, 0) << on_a.log();
  ASSERT_GE(through_a, 0) << on_c.log();
  std::printf(
      "%s: a line from a caller on B reached A's wall in %lld ms, C's through A in %lld ms\n",
      layout.name, to_a, through_a);
  std::string on_a_wall = wall_json(on_a);
  EXPECT_NE(on_a_wall.find("\"author\":\"Anonymous\",\"source\":\"Board B\""), std::string::npos)
      << on_a_wall;
  // Each board's own post came back through its own area and the other boards: never twice.
  EXPECT_EQ(count(on_a_wall, "hello from board A"), 1u) << on_a_wall;
  EXPECT_EQ(count(wall_json(on_b), "and back from board B"), 1u);
  EXPECT_EQ(count(wall_json(on_b), "hello from board A"), 1u);
  EXPECT_EQ(count(wall_json(on_c), "hello from board A"), 1u);
  // The feed has both lines too.
  web_client::Reply feed = feed_with(on_c, {"and back from board B", "hello from board A"});
  EXPECT_EQ(feed.status, 200);
  EXPECT_NE(feed.body.find("<title>and back from board B</title>"), std::string::npos) << feed.body;
  EXPECT_NE(feed.body.find("<title>hello from board A</title>"), std::string::npos);
  // Every toss on every board took each post once: no bad message, no dupe.
  for (const Board* board : {&a, &b, &c}) {
    EXPECT_GT(tossed_count(*board, "Imported messages:"), 0) << board->name;
    EXPECT_EQ(tossed_count(*board, "Bad messages:"), 0)
        << board->name << ": " << temp_dir::read_file(board->dir + "/crashmail.log");
    EXPECT_EQ(tossed_count(*board, "Duplicate messages:"), 0)
        << board->name << ": " << temp_dir::read_file(board->dir + "/crashmail.log");
  }
}

const Layout layouts[] = {
    {"every board on JAM, own packets", true, Sending::packets},
    {"B on *.MSG, the tosser's scan", false, Sending::tosser_scan},
};

INSTANTIATE_TEST_SUITE_P(Layouts, WallTwoBoards, testing::ValuesIn(layouts),
                         [](const testing::TestParamInfo<Layout>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; c++)
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
