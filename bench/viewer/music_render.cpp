// Benchmark: the CPU cost of the viewer's music with each OPL emulator, beside adplay rendering
// the same module with the same emulator on one chip in stereo at the same rate: the music alone
// on the emulated PC, and the WAV of a whole headless run of relinfo (the viewer emulated around
// the music) beside adplay's whole song. Milliseconds of CPU per second of sound and the ratio.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "pc/machine.h"
#include "relinfo/outputs.h"
#include "viewer/data/blocks.h"
#include "viewer/music_player.h"

namespace {

constexpr int MusicSeconds = 30;
constexpr int Rounds = 3;
constexpr long long AudioRate = 49716;

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of the emulated PC's music for MusicSeconds of sound, or -1.
double RenderOnThePc(const char* opl, const std::string& wav) {
  pc::MachineConfig config;
  config.key_script = "600000ms";
  config.opl = opl;
  relinfo::OutputOptions outputs;
  outputs.wav = wav.c_str();
  if (!relinfo::OpenOutputs(outputs)) return -1;
  if (!pc::PowerOn(config)) {
    relinfo::AbandonOutputs();
    return -1;
  }
  if (!relinfo::BeginOutputs()) {
    pc::PowerOff();
    return -1;
  }
  const double before = ProcessCpuSeconds();
  MusicStart(MusicModule);
  pc::AdvanceMicros(uint64_t{MusicSeconds} * 1000000);
  const double cpu = ProcessCpuSeconds() - before;
  MusicStop();
  pc::PowerOff();
  relinfo::CloseOutputs();
  return relinfo::Outputs.failed ? -1 : cpu;
}

// CPU seconds adplay takes to write `seconds` of sound (0: the whole song) to a pipe that is read
// here, or -1; the seconds it wrote go to `written`.
double RenderWithAdplay(const char* emulator, const std::string& module, int seconds,
                        double* written = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::freopen("/dev/null", "w", stderr);
    const std::string rate = std::to_string(AudioRate);
    execlp("adplay", "adplay", "-O", "disk", "-d", "-", "-e", emulator, "--stereo", "-f",
           rate.c_str(), "-o", module.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  const long long wanted = seconds > 0 ? 44 + AudioRate * 4 * seconds : -1;
  long long got = 0;
  char buffer[65536];
  for (ssize_t n; (wanted < 0 || got < wanted) && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    got += n;
  if (wanted > 0) kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || (wanted > 0 && got < wanted) || got <= 44) return -1;
  if (written) *written = static_cast<double>(got - 44) / 4.0 / AudioRate;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the relinfo program writing the WAV of a headless run that leaves after
// `seconds`: the whole viewer emulated around the music; the WAV's length goes to `written`.
double WholeRunWav(const char* opl, int seconds, const std::string& wav, double* written) {
  std::fflush(stdout);
  const std::string keys = std::to_string(seconds * 1000) + "ms Esc";
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl(RELINFO_PATH, RELINFO_PATH, "--frontend", "headless", "--opl", opl, "--keys",
          keys.c_str(), "--wav", wav.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  FILE* f = std::fopen(wav.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  *written = static_cast<double>(std::ftell(f) - 44) / 4.0 / AudioRate;
  std::fclose(f);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Every pair runs interleaved, ours then adplay's, in each of the rounds, so that a machine
// whose speed drifts weighs on both alike; min, median and max of each are printed.
int main() {
  using bench_report::SpreadOf;
  const std::string base = "/tmp/viewer_bench_music." + std::to_string(getpid());
  const std::string module = base + ".hsc", wav = base + ".wav";
  FILE* f = std::fopen(module.c_str(), "wb");
  if (!f || std::fwrite(MusicModule, 1, MusicModuleSize, f) != MusicModuleSize) return 1;
  std::fclose(f);
  struct Pair {
    const char* opl;
    const char* adplay;
  };
  const Pair pairs[] = {{"nuked", "nuked"}, {"dosbox", "woody"}, {"mame", "satoh"}};
  int failures = 0;
  double song_s = 0;
  if (RenderWithAdplay("satoh", module, 0, &song_s) < 0) {
    std::printf("viewer music: adplay could not render the song; skipped\n");
    return 1;
  }
  const int song_whole_s = static_cast<int>(song_s + 0.999);
  std::printf("viewer music beside adplay (%d rounds, interleaved; the song lasts %.1f s)\n",
              Rounds, song_s);
  for (const Pair& p : pairs) {
    std::vector<double> ours, theirs, whole_ours, whole_theirs;
    for (int round = 0; round < Rounds; ++round) {
      double a = RenderOnThePc(p.opl, wav);
      double b = RenderWithAdplay(p.adplay, module, MusicSeconds);
      double ours_s = 0, theirs_s = 0;
      double c = WholeRunWav(p.opl, song_whole_s, wav, &ours_s);
      double d = RenderWithAdplay(p.adplay, module, 0, &theirs_s);
      if (a < 0 || b < 0 || c < 0 || d < 0) {
        ++failures;
        continue;
      }
      ours.push_back(1000.0 * a / MusicSeconds);
      theirs.push_back(1000.0 * b / MusicSeconds);
      whole_ours.push_back(1000.0 * c / ours_s);
      whole_theirs.push_back(1000.0 * d / theirs_s);
    }
    if (ours.empty()) {
      std::printf("viewer music (%s): could not be measured\n", p.opl);
      continue;
    }
    auto a = SpreadOf(ours), b = SpreadOf(theirs), c = SpreadOf(whole_ours),
         d = SpreadOf(whole_theirs);
    std::printf(
        "viewer music (%s), ms of CPU per second of sound, min/median/max: the music alone "
        "%.1f/%.1f/%.1f, adplay -e %s --stereo %.1f/%.1f/%.1f (drift %.2fx): %.2fx\n",
        p.opl, a.min, a.median, a.max, p.adplay, b.min, b.median, b.max, bench_report::Drift(b),
        a.median / b.median);
    std::printf(
        "  the whole run's WAV (relinfo headless, Esc after the song, the closing included): "
        "%.1f/%.1f/%.1f, adplay's whole song %.1f/%.1f/%.1f (drift %.2fx): %.2fx\n",
        c.min, c.median, c.max, d.min, d.median, d.max, bench_report::Drift(d),
        c.median / d.median);
    char what[96], figure[64];
    std::snprintf(what, sizeof what, "whole-run WAV beside adplay's whole song, %s", p.opl);
    std::snprintf(figure, sizeof figure, "%.2fx", c.median / d.median);
    bench_report::Target(what, figure, "at most 1.1x", c.median / d.median <= 1.1);
  }
  unlink(module.c_str());
  unlink(wav.c_str());
  return failures ? 1 : 0;
}
