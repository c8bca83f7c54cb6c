// Starts `doorhost local` in a pseudo-terminal, measures the time from the start to the first
// byte it sends, lets it idle in the menu for ten seconds and prints the CPU it used in that
// time as a share of one core and its wake-ups a second. The target is at most 0.01%.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_report.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double idle_seconds = 10.0;
constexpr double settle_seconds = 1.0;
constexpr double target_share = 0.01;  // percent of one core

// Time on a CPU in seconds (/proc/PID/schedstat, nanoseconds: clock ticks are too coarse for a
// process that sleeps) and its voluntary context switches, the times it went to sleep.
struct Usage {
  double run_s = -1;
  long long wakeups = -1;
};
Usage usage_of(pid_t pid) {
  Usage usage;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
  if (FILE* file = std::fopen(path, "r")) {
    unsigned long long ns = 0;
    if (std::fscanf(file, "%llu", &ns) == 1) usage.run_s = static_cast<double>(ns) / 1e9;
    std::fclose(file);
  }
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  if (FILE* file = std::fopen(path, "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
      if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0)
        usage.wakeups = std::atoll(line + 24);
    }
    std::fclose(file);
  }
  return usage;
}

// Reads and discards what the program sends until `text` has appeared or the time is up.
bool read_until(int master, std::string& seen, const char* text, double seconds) {
  auto end = clock_type::now() + std::chrono::duration<double>(seconds);
  while (seen.find(text) == std::string::npos) {
    if (clock_type::now() > end) return false;
    pollfd waiting{master, POLLIN, 0};
    if (poll(&waiting, 1, 50) <= 0) continue;
    char bytes[4096];
    ssize_t got = read(master, bytes, sizeof bytes);
    if (got <= 0) return false;
    seen.append(bytes, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

int main() {
  char dir[] = "/tmp/doorhost-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  auto started = clock_type::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return 1;
  if (pid == 0) {
    setenv("TERM", "xterm", 1);
    execl(DOORHOST_PATH, DOORHOST_PATH, "local", "--door", ZVKLINE_PEX_PATH, "--settings",
          SAMPLE_SETTINGS, "--data-dir", dir, "--charset", "utf8", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  pollfd waiting{master, POLLIN, 0};
  if (poll(&waiting, 1, 5000) <= 0) {
    std::fprintf(stderr, "doorhost sent nothing within 5 s\n");
    kill(pid, SIGKILL);
    return 1;
  }
  double first_byte_ms =
      std::chrono::duration<double, std::milli>(clock_type::now() - started).count();
  // The wall's reveal takes 3.6 s of pauses at the normal speed; the menu comes after it.
  if (!read_until(master, seen, "leave", 15.0)) {
    std::fprintf(stderr, "doorhost did not reach its menu\n");
    kill(pid, SIGKILL);
    return 1;
  }
  // The door polls back to back for a moment after its last output (the host answers the first
  // 2,000 empty polls at once, for the door's escape wait); idle begins after that.
  std::string settling;
  read_until(master, settling, "\x01never\x01", settle_seconds);
  Usage before = usage_of(pid);
  auto idle_start = clock_type::now();
  std::string ignored;
  read_until(master, ignored, "\x01never\x01", idle_seconds);
  Usage after = usage_of(pid);
  double wall_seconds = std::chrono::duration<double>(clock_type::now() - idle_start).count();
  double share = 100.0 * (after.run_s - before.run_s) / wall_seconds;
  double wakeups = static_cast<double>(after.wakeups - before.wakeups) / wall_seconds;

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(master);
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

  std::printf("doorhost local, start to first byte on the terminal: %.1f ms\n", first_byte_ms);
  std::printf(
      "doorhost local, idle in the menu for %.1f s: CPU %.5f%% of one core, %.2f wake-ups a "
      "second\n",
      wall_seconds, share, wakeups);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.5f%% of a core, %.2f wake-ups/s", share, wakeups);
  bench_report::Target("doorhost local, idle in the menu", figure, "at most 0.01%",
                       share <= target_share);
  return 0;
}
