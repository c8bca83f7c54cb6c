// How long a wall line takes between boards, beside how long binkd and crashmail alone take to
// carry a packet the same way: two boards on loopback, both on JAM writing their own packets,
// each with its binkd (a rescan every second, a toss on arrival by crashmail) and `doorhost
// telnet --interbbs`. Each round puts a packet made by crashwrite into A's outbound and, at
// once, a caller on A adds a line; the packet's trip ends when its text is in B's base, the
// line's when B's /wall.json shows it. Both ride the same scans and sessions, so the difference
// is what doorhost adds (its post, the watch's merge, the page). Also the watch alone: a post
// tossed into A's base until A's /wall.json shows it. Prints every round, then the medians and
// the longest, with the targets.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/wall/ftn_board.h"
#include "tests/web/program_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 9;
constexpr int give_up_ms = 60'000;
constexpr long long trip_margin_ms = 100;  // what doorhost may add to the mailers' own trip
constexpr long long watch_target_ms = 50;

long long ms_since(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

long long wait_on_wall(const program_fixture::Program& board, const std::string& text,
                       Clock::time_point since) {
  while (ms_since(since) < give_up_ms) {
    if (web_client::request(board.web_port, "GET", "/wall.json").body.find(text) !=
        std::string::npos)
      return ms_since(since);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

long long wait_in_base(const ftn_board::Board& board, const std::string& text,
                       Clock::time_point since) {
  while (ms_since(since) < give_up_ms) {
    if (temp_dir::read_file(board.area() + ".jdt").find(text) != std::string::npos)
      return ms_since(since);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// A caller who comes, opens the input frame and waits; `finish` types the line and leaves.
struct Typist {
  program_fixture::Caller caller;
  bool ready(const program_fixture::Program& board) {
    return program_fixture::call_telnet(caller, board.telnet_port) &&
           program_fixture::wait_for(caller, program_fixture::menu_shown) &&
           program_fixture::type(caller, "\r") &&
           program_fixture::wait_for(caller, program_fixture::frame_shown);
  }
  bool finish(const std::string& line) {
    size_t at = caller.seen.size();
    program_fixture::type(caller, line + "\r");
    if (!program_fixture::wait_for(caller, program_fixture::menu_shown, at)) return false;
    program_fixture::type(caller, "\x1b[B\x1b[B\r");
    return program_fixture::wait_for_end(caller);
  }
};

// A packet from A to B for the area, as another program writes one, ready to be put in place.
bool packet_for_b(const ftn_board::Board& a, const std::string& text, std::string& packet) {
  std::string work = a.dir + "/write/bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  temp_dir::write_file(work + "/body.txt",
                       "Author: Bench\rSource: Elsewhere\rOneliner: " + text + "\r");
  std::string output;
  if (ftn_board::run("crashwrite DIR " + work + " FROMNAME Bench FROMADDR 99:1/1 TOADDR 99:1/2 " +
                         "PKTFROMADDR 99:1/1 PKTTOADDR 99:1/2 PASSWORD pktpass TONAME IBBS1LINE " +
                         "SUBJECT 'InterBBS Oneliner' AREA FSX_DAT ORIGIN Elsewhere TEXT " + work +
                         "/body.txt",
                     output) != 0) {
    std::fprintf(stderr, "interbbs_travel: crashwrite: %s\n", output.c_str());
    return false;
  }
  for (const auto& entry : std::filesystem::directory_iterator(work))
    if (entry.path().extension() == ".pkt") packet = entry.path().string();
  return !packet.empty();
}

struct Series {
  std::vector<double> times;
  void add(long long ms) { times.push_back(static_cast<double>(ms)); }
  bool whole() const {
    for (double t : times)
      if (t < 0) return false;
    return !times.empty();
  }
};

void report(const char* what, const Series& series) {
  if (!series.whole()) {
    std::printf("%-52s did not all arrive within %d s\n", what, give_up_ms / 1000);
    return;
  }
  bench_report::Spread spread = bench_report::SpreadOf(series.times);
  std::printf("%-52s median %5.0f ms, shortest %5.0f ms, longest %5.0f ms (%zu)\n", what,
              spread.median, spread.min, spread.max, series.times.size());
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  ftn_board::Board a, b;
  if (!ftn_board::make(a, "Board A", "99:1/1", true, {"99:1/2"}, ftn_board::Sending::packets) ||
      !ftn_board::make(b, "Board B", "99:1/2", true, {"99:1/1"}, ftn_board::Sending::packets)) {
    std::fprintf(stderr, "interbbs_travel: cannot make the boards\n");
    return 1;
  }
  a.binkd_port = program_fixture::free_port();
  b.binkd_port = program_fixture::free_port();
  program_fixture::Program on_a, on_b;
  if (!ftn_board::start_binkd(a, {{&b, "a-b-pass"}}) ||
      !ftn_board::start_binkd(b, {{&a, "a-b-pass"}}) ||
      !on_a.start({"--interbbs", a.link_file(), "--charset", "cp437"}) ||
      !on_b.start({"--interbbs", b.link_file(), "--charset", "cp437"})) {
    std::fprintf(stderr, "interbbs_travel: the boards did not start\n");
    ftn_board::stop_binkd(a);
    ftn_board::stop_binkd(b);
    return 1;
  }
  std::printf(
      "InterBBS on loopback, both boards on JAM with their own packets (binkd rescan-delay "
      "1, crashmail tossing on arrival)\n");
  Series mailers, travel, watch;
  for (int round = 1; round <= rounds; ++round) {
    std::string line = "travelling line " + std::to_string(round);
    std::string carried = "carried packet " + std::to_string(round);
    std::string packet;
    Typist typist;
    // What earlier rounds left for B (the tosser forwards tossed posts) is sent first, so that
    // the packet put in place replaces nothing.
    std::string waiting = a.dir + "/out/00010002.out";
    Clock::time_point since = Clock::now();
    while (std::filesystem::exists(waiting) && ms_since(since) < give_up_ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!packet_for_b(a, carried, packet) || !typist.ready(on_a)) break;
    // Both start together: the mailers' packet put in place, then the caller's Enter.
    Clock::time_point placed = Clock::now();
    std::filesystem::rename(packet, waiting);
    Clock::time_point sent = Clock::now();
    std::thread caller([&] { typist.finish(line); });
    mailers.add(wait_in_base(b, carried, placed));
    travel.add(wait_on_wall(on_b, line, sent));
    caller.join();
    std::printf(
        "  round %d: the mailers' packet in B's base after %5.0f ms, the caller's line "
        "on B's wall after %5.0f ms\n",
        round, mailers.times.back(), travel.times.back());
    ftn_board::Post post;
    post.from = "99:3/" + std::to_string(round);
    post.lines = {"tossed line " + std::to_string(round)};
    std::string output;
    if (!ftn_board::toss(a, post, output)) break;
    Clock::time_point tossed = Clock::now();
    watch.add(wait_on_wall(on_a, post.lines[0], tossed));
    std::printf("  round %d: a toss into A's base on A's wall after %5.0f ms\n", round,
                watch.times.back());
  }
  report("binkd and crashmail alone, A's outbound to B's base", mailers);
  report("a caller's line on A to B's wall", travel);
  report("a toss into A's base to A's wall (the watch)", watch);
  bool measured = mailers.whole() && travel.whole() && watch.whole();
  bench_report::Spread alone = bench_report::SpreadOf(mailers.times);
  bench_report::Spread trip = bench_report::SpreadOf(travel.times);
  bench_report::Spread merge = bench_report::SpreadOf(watch.times);
  char figure[96], target[96];
  std::snprintf(figure, sizeof figure, "p50 %.0f ms (mailers alone %.0f ms)", trip.median,
                alone.median);
  std::snprintf(target, sizeof target, "at most %.0f ms", alone.median + trip_margin_ms);
  bench_report::Target("InterBBS, a caller's line from A to B's wall", figure, target,
                       measured && trip.median <= alone.median + trip_margin_ms);
  std::snprintf(figure, sizeof figure, "p50 %.0f ms", merge.median);
  std::snprintf(target, sizeof target, "at most %lld ms", watch_target_ms);
  bench_report::Target("InterBBS, a toss to the wall by the watch", figure, target,
                       measured && merge.median <= watch_target_ms);
  on_a.stop();
  on_b.stop();
  ftn_board::stop_binkd(a);
  ftn_board::stop_binkd(b);
  temp_dir::remove(a.dir);
  temp_dir::remove(b.dir);
  return measured ? 0 : 1;
}
