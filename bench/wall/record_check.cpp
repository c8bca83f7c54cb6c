// What the record's check at open costs: a record of 1,000, 10,000 and 100,000 lines (each a
// caller's line with its author and address), opened by a new process each round, so that
// SQLite's quick_check runs, against the same open once the check has passed in this process.
// Prints the median of five rounds of each, and the target for the largest.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "doorhost/wall/wall_record.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rounds = 5;
constexpr int sizes[] = {1'000, 10'000, 100'000};
constexpr double target_ms = 100;  // the check at 100,000 lines, added to a visit's start

bool fill(const std::string& path, int lines) {
  char error[1024];
  if (!wall_record::open(path.c_str(), error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return false;
  }
  bool done = wall_record::begin(error, sizeof error);
  for (int i = 0; done && i < lines; ++i) {
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "line %d of a caller who had something to say", i);
    std::snprintf(line.author, sizeof line.author, "caller %d", i % 500);
    std::snprintf(line.peer, sizeof line.peer, "192.0.2.%d:%d", i % 250, 40000 + i % 20000);
    line.node = i % 32 + 1;
    line.added = line.written = 1'700'000'000 + i;
    done = wall_record::add(line, error, sizeof error);
  }
  done = done && wall_record::commit(error, sizeof error);
  wall_record::close();
  if (!done) std::fprintf(stderr, "%s\n", error);
  return done;
}

// One open in a process of its own (the check runs) and then one more in it (it does not).
bool time_opens(const std::string& path, double& checked_ms, double& again_ms) {
  int out[2];
  if (pipe(out) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    char error[1024];
    double times[2] = {-1, -1};
    for (double& time : times) {
      auto start = Clock::now();
      bool opened = wall_record::open(path.c_str(), error, sizeof error);
      time = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      wall_record::close();
      if (!opened) time = -1;
    }
    _exit(write(out[1], times, sizeof times) == sizeof times ? 0 : 1);
  }
  close(out[1]);
  double times[2] = {-1, -1};
  bool got = read(out[0], times, sizeof times) == sizeof times;
  close(out[0]);
  waitpid(child, nullptr, 0);
  checked_ms = times[0];
  again_ms = times[1];
  return got && times[0] >= 0 && times[1] >= 0;
}

}  // namespace

int main() {
  std::string dir = temp_dir::make();
  double largest = -1;
  for (int lines : sizes) {
    std::string path = dir + "/record-" + std::to_string(lines) + ".db";
    if (!fill(path, lines)) return 1;
    std::vector<double> checked, again;
    for (int round = 0; round < rounds; ++round) {
      double with = 0, without = 0;
      if (!time_opens(path, with, without)) return 1;
      checked.push_back(with);
      again.push_back(without);
    }
    bench_report::Spread with = bench_report::SpreadOf(checked);
    bench_report::Spread without = bench_report::SpreadOf(again);
    std::printf(
        "record of %7d lines (%6.1f MB): open with its check %7.1f ms (max %7.1f), "
        "open once checked %5.2f ms\n",
        lines, temp_dir::read_file(path).size() / 1e6, with.median, with.max, without.median);
    largest = with.median;
  }
  temp_dir::remove(dir);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.1f ms", largest);
  char target[64];
  std::snprintf(target, sizeof target, "under %.0f ms", target_ms);
  bench_report::Target("the record's open with its check, 100,000 lines", figure, target,
                       largest >= 0 && largest < target_ms);
  return 0;
}
