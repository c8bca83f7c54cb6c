// Benchmark: whole scripted runs of the viewer on the headless PC, timed against the host's
// clock: a key held for two minutes and walks through the document of 30 s to ten minutes, bare
// and writing a frame log (which makes the machine compose and checksum every frame); how many
// times faster than real time each went, and whether the speed holds with the length.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "pc/machine.h"
#include "relinfo/outputs.h"
#include "viewer/viewer_main.h"

namespace {

// The opening, walks through the whole document and back (10 s each), and Esc at `seconds`.
std::string MakeScript(int seconds) {
  std::string script = "4000ms";
  int at = 4;
  for (; at + 10 < seconds; at += 10)
    script += " Down:600ms 400ms PgDn 1000ms PgDn 1000ms End 3000ms Up:600ms 400ms Home 3000ms";
  return script + " " + std::to_string((seconds - at) * 1000) + "ms Esc";
}

struct Run {
  int code;
  uint64_t frames;
  double emulated_s, host_s;
};

Run RunOnce(const std::string& script, const char* frame_log) {
  pc::MachineConfig config;
  config.key_script = script.c_str();
  relinfo::OutputOptions outputs;
  outputs.frame_log = frame_log;
  if (!relinfo::OpenOutputs(outputs)) return Run{-1, 0, 0, 0};
  if (!pc::PowerOn(config)) {
    relinfo::AbandonOutputs();
    return Run{-1, 0, 0, 0};
  }
  if (!relinfo::BeginOutputs()) {
    pc::PowerOff();
    return Run{-1, 0, 0, 0};
  }
  const auto began = std::chrono::steady_clock::now();
  const int code = pc::RunProgram(ViewerMain);
  const auto ended = std::chrono::steady_clock::now();
  Run run{code, pc::FrameNumber(), static_cast<double>(pc::NowMicros()) / 1e6,
          std::chrono::duration<double>(ended - began).count()};
  pc::PowerOff();
  relinfo::CloseOutputs();
  return run;
}

struct Figures {
  int code = 0;
  unsigned long long frames = 0;
  double emulated_s = 0;
  bench_report::Spread speed;  // multiples of real time over the runs
};

// Three runs of one script; each run's multiple of real time. The runs of all scripts take
// turns (see main), so that a drift of the machine's speed weighs on each alike.
Figures Summarise(const std::vector<Run>& runs) {
  Figures f;
  std::vector<double> speeds;
  for (const Run& r : runs) {
    if (r.code != 0) f.code = r.code;
    f.frames = r.frames;
    f.emulated_s = r.emulated_s;
    speeds.push_back(r.host_s > 0 ? r.emulated_s / r.host_s : 0.0);
  }
  f.speed = bench_report::SpreadOf(speeds);
  return f;
}

struct Script {
  const char* name;
  std::string keys;
  bool frame_log;
  int target;  // at least this multiple of real time
};

}  // namespace

int main() {
  const std::string log = "/tmp/viewer_bench_frames." + std::to_string(getpid()) + ".log";
  constexpr int Rounds = 3;
  const Script scripts[] = {
      {"a key held for 120 s", "4000ms Down:120000ms Esc", false, 400},
      {"the walk, 30 s", MakeScript(30), false, 400},
      {"the walk, 120 s", MakeScript(120), false, 400},
      {"the walk, 600 s", MakeScript(600), false, 400},
      {"a key held for 120 s, frame log", "4000ms Down:120000ms Esc", true, 250},
      {"the walk, 120 s, frame log", MakeScript(120), true, 250},
      {"the walk, 600 s, frame log", MakeScript(600), true, 250},
  };
  constexpr int Count = sizeof scripts / sizeof scripts[0];
  std::vector<Run> runs[Count];
  for (int round = 0; round < Rounds; ++round)
    for (int i = 0; i < Count; ++i)
      runs[i].push_back(RunOnce(scripts[i].keys, scripts[i].frame_log ? log.c_str() : nullptr));
  unlink(log.c_str());
  bool ok = true;
  std::printf("viewer headless runs, multiples of real time over %d interleaved rounds:\n", Rounds);
  // The 120 s and 600 s walks: the speed stays flat with length. (The 30 s walk idles for a fifth
  // of its time after its two rounds, and idling costs far less than scrolling.)
  double walk_speed[2] = {0, 0};
  for (int i = 0; i < Count; ++i) {
    Figures f = Summarise(runs[i]);
    ok = ok && f.code == 0;
    std::printf(
        "  %-34s exit %d, %llu frames, %.1f s emulated: min %.0fx median %.0fx max %.0fx"
        " (drift %.2fx)\n",
        scripts[i].name, f.code, f.frames, f.emulated_s, f.speed.min, f.speed.median, f.speed.max,
        bench_report::Drift(f.speed));
    if (i == 2) walk_speed[0] = f.speed.median;
    if (i == 3) walk_speed[1] = f.speed.median;
    char what[96], figure[32], target[32];
    std::snprintf(what, sizeof what, "headless, %s", scripts[i].name);
    std::snprintf(figure, sizeof figure, "%.0fx real time", f.speed.median);
    std::snprintf(target, sizeof target, "at least %dx", scripts[i].target);
    bench_report::Target(what, figure, target, f.speed.median >= scripts[i].target);
  }
  char figure[48];
  double flat = walk_speed[0] > 0 ? walk_speed[1] / walk_speed[0] : 0;
  std::snprintf(figure, sizeof figure, "600 s at %.2f of 120 s's speed", flat);
  bench_report::Target("headless speed flat with the script's length", figure, "at least 0.9",
                       flat >= 0.9);
  return ok ? 0 : 1;
}
