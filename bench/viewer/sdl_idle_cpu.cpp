// Benchmark: CPU share, threads and memory of `relinfo --frontend sdl` idling in the key loop on
// a private Xvfb server with SDL's dummy audio, muted and with each OPL emulator, beside adplay
// playing the same module in real time with the same emulator through SDL's dummy audio. All
// of them run at once and are measured over the same 15 s, so that other load on the host
// weighs on each alike; CPU time is the sum of every thread's run time (/proc/<pid>/task/*/
// schedstat, in nanoseconds), threads and memory come from /proc/<pid>/status. The music's
// share is a window's CPU less the muted window's. Three such rounds, min/median/max.

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"

namespace {

constexpr int SettleSeconds = 5;  // start-up fade, opening fade-in and status bar slide
constexpr int MeasureSeconds = 15;
constexpr int Rounds = 3;

// Run time of all of a process's threads in nanoseconds, or -1 when it is gone.
long long CpuNs(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  long long total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
    if (!f) continue;
    long long ns = 0;
    if (std::fscanf(f, "%lld", &ns) == 1) total += ns;
    std::fclose(f);
  }
  closedir(dir);
  return total;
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
  pid_t pid = -1;
  long long cpu_before = -1;
  double cpu_percent = -1;  // of one core, over MeasureSeconds
  long long threads = -1, rss_kb = -1, peak_kb = -1;
};

void Begin(Sample* s) {
  s->cpu_before = CpuNs(s->pid);
}

// Takes the figures of a program measured since Begin, `wall` seconds ago, and stops it.
void Finish(Sample* s, double wall) {
  const long long after = CpuNs(s->pid);
  s->threads = StatusField(s->pid, "Threads");
  s->rss_kb = StatusField(s->pid, "VmRSS");
  s->peak_kb = StatusField(s->pid, "VmHWM");
  if (s->cpu_before >= 0 && after >= 0 && s->threads >= 0)
    s->cpu_percent = 100.0 * static_cast<double>(after - s->cpu_before) / 1e9 / wall;
  Stop(s->pid);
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
  const char* xvfb_argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-nolisten",   "tcp",
                             "-noreset",      "-screen",    "0",        "1024x768x24", nullptr};
  const pid_t xvfb = Spawn(xvfb_argv, nullptr);
  close(fds[1]);
  // The number and its newline come in two writes; Xvfb fails when the second finds the pipe
  // closed, so the whole line is read first.
  std::string number;
  char c = 0;
  while (number.size() < 16 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty() || c != '\n') {
    Stop(xvfb);
    std::printf("viewer sdl idle CPU: Xvfb did not start\n");
    return 1;
  }
  const std::string display_name = ":" + number;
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
  const bool have_adplay = access("/usr/bin/adplay", X_OK) == 0;

  struct Emulator {
    const char* opl;
    const char* adplay;
  };
  constexpr int Emulators = 3;
  const Emulator emulators[Emulators] = {
      {"nuked", "nuked"}, {"dosbox", "woody"}, {"mame", "satoh"}};
  // Per round: the muted window, each emulator's window and adplay, all measured at once.
  std::vector<double> muted_cpu, window_cpu[Emulators], music_ratio[Emulators];
  Sample last_windows[Emulators];
  int failures = 0;
  for (int round = 0; round < Rounds; ++round) {
    Sample muted, windows[Emulators], adplays[Emulators];
    const char* muted_argv[] = {RELINFO_PATH, "--frontend", "sdl", "--mute", nullptr};
    muted.pid = Spawn(muted_argv, display);
    for (int i = 0; i < Emulators; ++i) {
      const char* relinfo_argv[] = {RELINFO_PATH, "--frontend",     "sdl",
                                    "--opl",      emulators[i].opl, nullptr};
      windows[i].pid = Spawn(relinfo_argv, display);
      const char* adplay_argv[] = {
          "/usr/bin/adplay", "-O", "sdl",          "-e",   emulators[i].adplay, "--stereo", "-f",
          "49716",           "-o", module.c_str(), nullptr};
      if (have_adplay) adplays[i].pid = Spawn(adplay_argv, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::seconds(SettleSeconds));
    Begin(&muted);
    for (int i = 0; i < Emulators; ++i) {
      Begin(&windows[i]);
      if (have_adplay) Begin(&adplays[i]);
    }
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(MeasureSeconds));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    Finish(&muted, wall);
    for (int i = 0; i < Emulators; ++i) {
      Finish(&windows[i], wall);
      if (have_adplay) Finish(&adplays[i], wall);
    }
    if (muted.cpu_percent < 0) {
      std::printf("viewer window idle (muted): relinfo did not stay up\n");
      ++failures;
      continue;
    }
    muted_cpu.push_back(muted.cpu_percent);
    for (int i = 0; i < Emulators; ++i) {
      if (windows[i].cpu_percent < 0) {
        std::printf("viewer window idle (opl %s): relinfo did not stay up\n", emulators[i].opl);
        ++failures;
        continue;
      }
      window_cpu[i].push_back(windows[i].cpu_percent);
      last_windows[i] = windows[i];
      if (adplays[i].cpu_percent > 0)
        music_ratio[i].push_back((windows[i].cpu_percent - muted.cpu_percent) /
                                 adplays[i].cpu_percent);
    }
  }
  if (failures) return 1;

  const bench_report::Spread m = bench_report::SpreadOf(muted_cpu);
  std::printf(
      "viewer window idle over %d rounds of %d s in the key loop, %% of one core,"
      " min/median/max:\n  muted %.2f/%.2f/%.2f (drift %.2fx)\n",
      Rounds, MeasureSeconds, m.min, m.median, m.max, bench_report::Drift(m));
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.2f%% of one core", m.median);
  bench_report::Target("the window idling, muted", figure, "at most 2%", m.median <= 2.0);
  for (int i = 0; i < Emulators; ++i) {
    const Emulator& e = emulators[i];
    const bench_report::Spread w = bench_report::SpreadOf(window_cpu[i]);
    const Sample& last = last_windows[i];
    std::printf(
        "  opl %s %.2f/%.2f/%.2f (drift %.2fx), %lld threads, %.1f MB resident (peak %.1f MB)\n",
        e.opl, w.min, w.median, w.max, bench_report::Drift(w), last.threads, last.rss_kb / 1024.0,
        last.peak_kb / 1024.0);
    char what[64];
    if (std::strcmp(e.opl, "nuked") == 0) {
      std::snprintf(figure, sizeof figure, "%.2f%% of one core", w.median);
      bench_report::Target("the window idling with the music on Nuked OPL3", figure, "at most 4%",
                           w.median <= 4.0);
    }
    std::snprintf(what, sizeof what, "the window's threads and memory, %s", e.opl);
    std::snprintf(figure, sizeof figure, "%lld threads, %.1f MB", last.threads,
                  last.rss_kb / 1024.0);
    bench_report::Target(what, figure, "at most 4 threads, 40 MB",
                         last.threads <= 4 && last.rss_kb <= 40 * 1024);
    if (music_ratio[i].empty()) {
      std::printf("    the music's share (%s): adplay could not be measured\n", e.opl);
      continue;
    }
    const bench_report::Spread r = bench_report::SpreadOf(music_ratio[i]);
    std::printf(
        "    the music's share (the window less the muted one) beside adplay -O sdl -e %s"
        " --stereo in the same round: %.2fx/%.2fx/%.2fx (target at most 1.1x)\n",
        e.adplay, r.min, r.median, r.max);
    std::snprintf(what, sizeof what, "the window's music beside adplay -O sdl, %s", e.opl);
    std::snprintf(figure, sizeof figure, "%.2fx", r.median);
    bench_report::Target(what, figure, "at most 1.1x", r.median <= 1.1);
  }
  unlink(module.c_str());
  for (const char* name : {"font.f16", "status.bin", "closing.bin", "document.bin"})
    unlink((std::string(folder) + "/" + name).c_str());
  rmdir(folder);
  Stop(xvfb);
  return 0;
}
