// Benchmark: CPU share of `relinfo --frontend sdl` idling in the key loop for 10 s on a private
// Xvfb server with SDL's dummy audio, measured from /proc/<pid>/stat.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int SettleSeconds = 5;  // start-up fade, opening fade-in and status bar slide
constexpr int MeasureSeconds = 10;

// User plus system time of a process in clock ticks, or -1.
long long CpuTicks(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // Fields after the command name in parentheses: state is field 3, utime 14, stime 15.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) !=
      2) {
    return -1;
  }
  return utime + stime;
}

pid_t Spawn(const char* const argv[], const char* display) {
  std::fflush(stdout);  // or the child would print the parent's pending lines again
  const pid_t pid = fork();
  if (pid == 0) {
    if (display) setenv("DISPLAY", display, 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
  // Xvfb picks a free display itself and writes its number to the pipe.
  int fds[2];
  if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) {
    std::printf("viewer sdl idle CPU: skipped, Xvfb is not installed\n");
    return 0;
  }
  const std::string fd = std::to_string(fds[1]);
  const char* xvfb_argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(),    "-nolisten", "tcp",
                             "-screen",       "0",          "1024x768x24", nullptr};
  const pid_t xvfb = Spawn(xvfb_argv, nullptr);
  close(fds[1]);
  char number[16] = {};
  const ssize_t got = read(fds[0], number, sizeof number - 1);
  close(fds[0]);
  if (got <= 0) {
    Stop(xvfb);
    std::printf("viewer sdl idle CPU: Xvfb did not start\n");
    return 1;
  }
  const std::string display_name = ":" + std::string(number, std::strcspn(number, "\n"));
  const char* display = display_name.c_str();
  // Once as a user runs it, once muted, to tell the share of the music emulation.
  int failures = 0;
  for (const bool mute : {false, true}) {
    const char* relinfo_argv[] = {RELINFO_PATH, "--frontend", "sdl", mute ? "--mute" : nullptr,
                                  nullptr};
    const pid_t viewer = Spawn(relinfo_argv, display);
    std::this_thread::sleep_for(std::chrono::seconds(SettleSeconds));
    const long long before = CpuTicks(viewer);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(MeasureSeconds));
    const long long after = CpuTicks(viewer);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    Stop(viewer);
    if (before < 0 || after < 0) {
      std::printf("viewer sdl idle CPU%s: relinfo did not stay up\n", mute ? " (muted)" : "");
      ++failures;
      continue;
    }
    const double cpu_s =
        static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf(
        "viewer sdl idle CPU%s: %.2f s of CPU in %.1f s idle in the key loop: %.1f%% of"
        " one core (target at most 5%%)\n",
        mute ? " (muted)" : "", cpu_s, wall, 100.0 * cpu_s / wall);
  }
  Stop(xvfb);
  return failures ? 1 : 0;
}
