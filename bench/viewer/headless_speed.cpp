// Benchmark: whole scripted runs of the viewer on the headless PC with key scripts of 30, 60 and
// 120 s, timed against the host's clock; prints how many times faster than real time each went,
// bare and writing a frame log (which makes the machine compose and checksum every frame).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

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

// The fastest of three runs, so that load from other work on the host does not decide the figure.
bool Measure(int seconds, const char* frame_log) {
  const std::string script = MakeScript(seconds);
  Run runs[3];
  for (Run& r : runs) r = RunOnce(script, frame_log);
  std::sort(runs, runs + 3, [](const Run& a, const Run& b) { return a.host_s < b.host_s; });
  const Run& r = runs[0];
  std::printf(
      "viewer headless run, %3d s script%s: exit %d, %llu frames, %.2f s emulated in %.3f s"
      " (fastest of 3): %.0fx real time (target at least %dx)\n",
      seconds, frame_log ? " with a frame log" : "", r.code,
      static_cast<unsigned long long>(r.frames), r.emulated_s, r.host_s,
      r.host_s > 0 ? r.emulated_s / r.host_s : 0.0, frame_log ? 100 : 200);
  return r.code == 0;
}

}  // namespace

int main() {
  const std::string log = "/tmp/viewer_bench_frames." + std::to_string(getpid()) + ".log";
  bool ok = true;
  for (const char* frame_log : {static_cast<const char*>(nullptr), log.c_str()})
    for (int seconds : {30, 60, 120}) ok = Measure(seconds, frame_log) && ok;
  unlink(log.c_str());
  return ok ? 0 : 1;
}
