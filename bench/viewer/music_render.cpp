// Benchmark: the CPU cost of the viewer's music, rendered to a WAV file by the emulated PC with
// each OPL emulator, beside adplay rendering the same module with the same emulator on one
// chip in stereo at the same rate. Prints milliseconds of CPU per second of music and the ratio.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "pc/machine.h"
#include "relinfo/outputs.h"
#include "viewer/data/blocks.h"
#include "viewer/music_player.h"

namespace {

constexpr int MusicSeconds = 60;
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

// CPU seconds adplay takes for MusicSeconds of sound, written to a pipe that is read here, or -1.
double RenderWithAdplay(const char* emulator, const std::string& module) {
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
  const long long wanted = 44 + AudioRate * 4 * MusicSeconds;
  long long got = 0;
  char buffer[65536];
  for (ssize_t n; got < wanted && (n = read(fds[0], buffer, sizeof buffer)) > 0;) got += n;
  kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || got < wanted) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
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
  for (const Pair& p : pairs) {
    const double ours = RenderOnThePc(p.opl, wav);
    const double theirs = RenderWithAdplay(p.adplay, module);
    if (ours < 0) ++failures;
    if (theirs < 0) {
      std::printf("viewer music (%s): %.1f ms of CPU per second of music; adplay -e %s failed\n",
                  p.opl, 1000.0 * ours / MusicSeconds, p.adplay);
      continue;
    }
    std::printf(
        "viewer music (%s): %.1f ms of CPU per second of music, adplay -e %s --stereo: %.1f ms:"
        " %.2fx (target at most 1.1x)\n",
        p.opl, 1000.0 * ours / MusicSeconds, p.adplay, 1000.0 * theirs / MusicSeconds,
        theirs > 0 ? ours / theirs : 0.0);
  }
  unlink(module.c_str());
  unlink(wav.c_str());
  return failures ? 1 : 0;
}
