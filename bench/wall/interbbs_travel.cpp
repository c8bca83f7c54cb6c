// How long a wall line takes between boards: two boards on loopback, each with its binkd (a
// rescan every second, a toss on arrival by crashmail) and `doorhost telnet --interbbs`; a
// caller adds a line on one board and the other board's /wall.json is read until it shows it.
// Also the watch alone: a post tossed into a board's area until its /wall.json shows it.
// Prints every time, then the median and the longest of each way.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/wall/ftn_board.h"
#include "tests/web/program_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;
constexpr int give_up_ms = 90'000;

long long wait_on_wall(const program_fixture::Program& board, const std::string& text,
                       Clock::time_point since) {
  while (Clock::now() - since < std::chrono::milliseconds(give_up_ms)) {
    if (web_client::request(board.web_port, "GET", "/wall.json").body.find(text) !=
        std::string::npos)
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool add_line(const program_fixture::Program& board, const std::string& line,
              Clock::time_point& sent) {
  program_fixture::Caller caller;
  if (!program_fixture::call_telnet(caller, board.telnet_port)) return false;
  if (!program_fixture::wait_for(caller, program_fixture::menu_shown)) return false;
  program_fixture::type(caller, "\r");
  if (!program_fixture::wait_for(caller, program_fixture::frame_shown)) return false;
  sent = Clock::now();
  program_fixture::type(caller, line + "\r");
  size_t at = caller.seen.size();
  if (!program_fixture::wait_for(caller, program_fixture::menu_shown, at)) return false;
  program_fixture::type(caller, "\x1b[B\x1b[B\r");
  return program_fixture::wait_for_end(caller);
}

void report(const char* what, std::vector<long long> times) {
  std::sort(times.begin(), times.end());
  if (times.empty() || times.front() < 0) {
    std::printf("%-40s did not arrive within %d s\n", what, give_up_ms / 1000);
    return;
  }
  std::printf("%-40s median %5lld ms, longest %5lld ms (%zu lines)\n", what,
              times[times.size() / 2], times.back(), times.size());
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  ftn_board::Board a, b;
  if (!ftn_board::make(a, "Board A", "99:1/1", false, {"99:1/2"}, ftn_board::Sending::tosser_scan) ||
      !ftn_board::make(b, "Board B", "99:1/2", true, {"99:1/1"}, ftn_board::Sending::none)) {
    std::fprintf(stderr, "interbbs_travel: cannot make the boards\n");
    return 1;
  }
  a.binkd_port = program_fixture::free_port();
  b.binkd_port = program_fixture::free_port();
  program_fixture::Program on_a, on_b;
  if (!ftn_board::start_binkd(a, {{&b, "a-b-pass"}}) ||
      !ftn_board::start_binkd(b, {{&a, "a-b-pass"}}) ||
      !on_a.start({"--interbbs", a.link_file()}) || !on_b.start({"--interbbs", b.link_file()})) {
    std::fprintf(stderr, "interbbs_travel: the boards did not start\n");
    ftn_board::stop_binkd(a);
    ftn_board::stop_binkd(b);
    return 1;
  }
  std::printf("InterBBS over binkd and crashmail on loopback (rescan-delay 1, toss on arrival)\n");
  std::vector<long long> travel, watch;
  for (int round = 1; round <= rounds; ++round) {
    std::string line = "travelling line " + std::to_string(round);
    Clock::time_point sent;
    if (!add_line(on_a, line, sent)) break;
    travel.push_back(wait_on_wall(on_b, line, sent));
    std::printf("  caller on A (*.MSG) to B's wall (JAM): %lld ms\n", travel.back());
    ftn_board::Post post;
    post.from = "99:3/" + std::to_string(round);
    post.lines = {"tossed line " + std::to_string(round)};
    std::string output;
    Clock::time_point tossed = Clock::now();
    if (!ftn_board::toss(a, post, output)) break;
    watch.push_back(wait_on_wall(on_a, post.lines[0], tossed));
    std::printf("  toss into A's area to A's wall (the watch): %lld ms\n", watch.back());
  }
  report("caller on A to B's wall", travel);
  report("toss into the area to the wall", watch);
  on_a.stop();
  on_b.stop();
  ftn_board::stop_binkd(a);
  ftn_board::stop_binkd(b);
  return 0;
}
