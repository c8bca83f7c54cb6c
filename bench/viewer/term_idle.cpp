// Benchmark: relinfo's term frontend in a pseudo-terminal with --mute: its CPU share idling in
// the key loop (the level meter only), and the bytes a second it sends to the terminal idling
// and while Down is held through the terminal's auto-repeat; in true-colour and palette modes.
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

constexpr int SettleMs = 6000;  // the terminal queries, the fades and the status bar's slide
constexpr int MeasureMs = 10000;
constexpr int RepeatMs = 33;  // a terminal's auto-repeat, about 30 a second

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

long long CpuTicks(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  long long utime = 0, stime = 0;
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime,
                        &stime) != 2)
    return -1;
  return utime + stime;
}

// Reads and counts what the program sends for `ms`; with `key`, sends it every RepeatMs.
size_t Drain(int master, int ms, const char* key) {
  size_t bytes = 0;
  uint64_t until = NowMs() + static_cast<uint64_t>(ms), next_key = NowMs();
  while (NowMs() < until) {
    if (key && NowMs() >= next_key) {
      if (write(master, key, std::strlen(key)) < 0) return bytes;
      next_key += RepeatMs;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      char buffer[65536];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return bytes;
      bytes += static_cast<size_t>(n);
    }
  }
  return bytes;
}

bool Run(const char* colours) {
  int master = -1;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  std::fflush(stdout);
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(RELINFO_PATH, RELINFO_PATH, "--frontend", "term", "--mute", "--colours", colours,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return false;
  Drain(master, SettleMs, nullptr);
  const long hz = sysconf(_SC_CLK_TCK);
  long long before = CpuTicks(pid);
  size_t idle = Drain(master, MeasureMs, nullptr);
  long long after = CpuTicks(pid);
  size_t scrolling = Drain(master, MeasureMs / 2, "\x1b[B");
  Drain(master, 1000, nullptr);  // the last row's move: a tap of Esc during it would be lost
  if (write(master, "\x1b", 1) < 0) return false;
  Drain(master, 8000, nullptr);
  // The terminal reads as closed a moment before the program can be reaped.
  int status = 0;
  bool ended = false;
  for (int tries = 0; tries < 200 && !ended; ++tries) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  double cpu = before >= 0 && after >= 0
                   ? 100.0 * static_cast<double>(after - before) / hz / (MeasureMs / 1000.0)
                   : -1;
  std::printf(
      "term frontend, %s colours: idle CPU %.2f%% of a core (target at most 2%%), idle %.1f KB/s "
      "to the terminal (target at most 16 KB/s), scrolling %.1f KB/s%s\n",
      colours, cpu, static_cast<double>(idle) / 1024 / (MeasureMs / 1000.0),
      static_cast<double>(scrolling) / 1024 / (MeasureMs / 2000.0), ended ? "" : " (no clean end)");
  return ended;
}

}  // namespace

int main() {
  bool ok = Run("truecolor");
  ok = Run("palette") && ok;
  return ok ? 0 : 1;
}
