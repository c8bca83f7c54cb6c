// Benchmark: CPU share, threads and memory of `relinfo --frontend sdl` idling in the key loop for
// 10 s on a private Xvfb server with SDL's dummy audio, muted and with each OPL emulator, measured
// from /proc/<pid>/stat and /proc/<pid>/status; the music's share (the difference) beside adplay
// playing the same module in real time with the same emulator through SDL's dummy audio.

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

// A field of /proc/<pid>/status ("Threads", "VmRSS", "VmHWM"), or -1.
long long StatusField(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long long value = -1;
  const size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      value = std::atoll(line + n + 1);
      break;
    }
  }
  std::fclose(f);
  return value;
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

struct Sample {
  double cpu_percent = -1;  // of one core, over MeasureSeconds
  long long threads = -1, rss_kb = -1, peak_kb = -1;
};

// Starts a program, lets it settle, then measures it over MeasureSeconds and stops it.
Sample Measure(const char* const argv[], const char* display, int settle_seconds) {
  Sample sample;
  const pid_t pid = Spawn(argv, display);
  std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
  const long long before = CpuTicks(pid);
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(MeasureSeconds));
  const long long after = CpuTicks(pid);
  sample.threads = StatusField(pid, "Threads");
  sample.rss_kb = StatusField(pid, "VmRSS");
  sample.peak_kb = StatusField(pid, "VmHWM");
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  Stop(pid);
  if (before >= 0 && after >= 0 && sample.threads >= 0) {
    const double cpu_s =
        static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK));
    sample.cpu_percent = 100.0 * cpu_s / wall;
  }
  return sample;
}

void Print(const char* label, const Sample& s) {
  std::printf(
      "viewer window idle (%s): %.1f%% of one core over %d s in the key loop, %lld threads,"
      " %.1f MB resident (peak %.1f MB) (targets: at most 4 threads and 40 MB)\n",
      label, s.cpu_percent, MeasureSeconds, s.threads, s.rss_kb / 1024.0, s.peak_kb / 1024.0);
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
  // The module for adplay, as relinfo exports it.
  char folder[] = "/tmp/viewer_bench_window.XXXXXX";
  if (!mkdtemp(folder)) {
    Stop(xvfb);
    return 1;
  }
  const std::string module = std::string(folder) + "/music.hsc";
  const char* export_argv[] = {RELINFO_PATH, "--export", folder, nullptr};
  const pid_t exporter = Spawn(export_argv, nullptr);
  waitpid(exporter, nullptr, 0);

  const char* muted_argv[] = {RELINFO_PATH, "--frontend", "sdl", "--mute", nullptr};
  const Sample muted = Measure(muted_argv, display, SettleSeconds);
  int failures = 0;
  if (muted.cpu_percent < 0) {
    std::printf("viewer window idle (muted): relinfo did not stay up\n");
    ++failures;
  } else {
    Print("muted", muted);
  }
  struct Emulator {
    const char* opl;
    const char* adplay;
  };
  const Emulator emulators[] = {{"nuked", "nuked"}, {"dosbox", "woody"}, {"mame", "satoh"}};
  for (const Emulator& e : emulators) {
    const char* relinfo_argv[] = {RELINFO_PATH, "--frontend", "sdl", "--opl", e.opl, nullptr};
    const Sample window = Measure(relinfo_argv, display, SettleSeconds);
    const std::string label = std::string("opl ") + e.opl;
    if (window.cpu_percent < 0) {
      std::printf("viewer window idle (%s): relinfo did not stay up\n", label.c_str());
      ++failures;
      continue;
    }
    Print(label.c_str(), window);
    const char* adplay_argv[] = {
        "/usr/bin/adplay", "-O", "sdl",          "-e",   e.adplay, "--stereo", "-f",
        "49716",           "-o", module.c_str(), nullptr};
    const Sample adplay =
        access(adplay_argv[0], X_OK) == 0 ? Measure(adplay_argv, nullptr, 2) : Sample{};
    const double music = window.cpu_percent - muted.cpu_percent;
    if (adplay.cpu_percent <= 0) {
      std::printf("  music's share (%s): %.1f points; adplay could not be measured\n", e.opl,
                  music);
      continue;
    }
    std::printf(
        "  music's share (%s): %.1f points; adplay -O sdl -e %s --stereo playing it: %.1f%%:"
        " %.2fx (target at most 1.1x)\n",
        e.opl, music, e.adplay, adplay.cpu_percent, music / adplay.cpu_percent);
  }
  unlink(module.c_str());
  for (const char* name : {"font.f16", "status.bin", "closing.bin", "document.bin"})
    unlink((std::string(folder) + "/" + name).c_str());
  rmdir(folder);
  Stop(xvfb);
  return failures ? 1 : 0;
}
