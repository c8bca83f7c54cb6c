// Benchmark: host CPU used by relinfo's sdl frontend while the viewer idles in its key loop,
// under Xvfb (with the music rendered to SDL's dummy sound card, and muted). Prints figures;
// skips when Xvfb is not installed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

pid_t StartXvfb(std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buffer[32] = {};
  ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  *display = ":" + std::string(buffer, static_cast<size_t>(n - (buffer[n - 1] == '\n')));
  return pid;
}

// User plus system time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  long total = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i)
    if (i == 14 || i == 15) total += std::atol(field.c_str());
  return total;
}

double IdleCpuPercent(const std::string& display, bool mute) {
  pid_t viewer = fork();
  if (viewer == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (mute)
      execl(RELINFO_PATH, RELINFO_PATH, "--mute", "--keys", "10000ms Esc",
            static_cast<char*>(nullptr));
    else
      execl(RELINFO_PATH, RELINFO_PATH, "--keys", "10000ms Esc", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // past the opening
  long from = CpuTicks(viewer);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  long used = CpuTicks(viewer) - from;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status;
  waitpid(viewer, &status, 0);
  return 100.0 * static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

}  // namespace

int main() {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
    std::printf("sdl frontend idle CPU: skipped (Xvfb is not installed)\n");
    return 0;
  }
  std::string display;
  pid_t xvfb = StartXvfb(&display);
  if (xvfb <= 0) {
    std::printf("sdl frontend idle CPU: skipped (Xvfb did not start)\n");
    return 0;
  }
  double with_music = IdleCpuPercent(display, false);
  double muted = IdleCpuPercent(display, true);
  std::printf(
      "sdl frontend idling in the key loop under Xvfb: %.1f%% of a core with the music "
      "(Nuked OPL3), %.1f%% muted\n",
      with_music, muted);
  kill(xvfb, SIGTERM);
  int status;
  waitpid(xvfb, &status, 0);
  return 0;
}
