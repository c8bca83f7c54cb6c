// Starts `doorhost local` in a pseudo-terminal, measures the time from the start to the first
// byte it sends, lets it idle in the menu for ten seconds and prints the CPU it used in that
// time as a share of one core (from /proc/<pid>/stat). The target is at most 2%.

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

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double idle_seconds = 10.0;
constexpr double target_share = 2.0;

// utime + stime of the process, in clock ticks.
long long cpu_ticks(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  char text[1024] = {};
  size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = '\0';
  // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
  const char* after = std::strrchr(text, ')');
  if (after == nullptr) return -1;
  long long utime = 0, stime = 0;
  if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime,
                  &stime) != 2)
    return -1;
  return utime + stime;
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
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  long long before = cpu_ticks(pid);
  auto idle_start = clock_type::now();
  std::string ignored;
  read_until(master, ignored, "\x01never\x01", idle_seconds);
  long long after = cpu_ticks(pid);
  double wall_seconds = std::chrono::duration<double>(clock_type::now() - idle_start).count();
  double share = 100.0 * static_cast<double>(after - before) / ticks_per_second / wall_seconds;

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(master);
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir);

  std::printf("doorhost local, start to first byte on the terminal: %.1f ms\n", first_byte_ms);
  std::printf(
      "doorhost local, idle in the menu for %.1f s: CPU %.2f%% of one core "
      "(target at most %.0f%%) %s\n",
      wall_seconds, share, target_share, share <= target_share ? "ok" : "OVER TARGET");
  return 0;
}
