// Benchmark: a whole scripted run of the viewer on the headless PC, timed against the host's
// clock; prints how many times faster than real time the emulated run went, once bare and once
// writing a frame log (which makes the machine compose and checksum every frame).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pc/machine.h"
#include "relinfo/outputs.h"
#include "viewer/viewer_main.h"

namespace {

// Opening, a walk through the whole document and back, then Esc and the closing.
constexpr const char* Script =
    "4000ms Down:600ms 200ms PgDn 1000ms PgDn 1000ms End 4000ms Up:600ms Home 4000ms Esc";

bool RunOnce(const char* label, const char* frame_log) {
  pc::MachineConfig config;
  config.key_script = Script;
  relinfo::OutputOptions outputs;
  outputs.frame_log = frame_log;
  if (!relinfo::OpenOutputs(outputs)) return false;
  if (!pc::PowerOn(config)) return false;
  const auto began = std::chrono::steady_clock::now();
  const int code = pc::RunProgram(ViewerMain);
  const auto ended = std::chrono::steady_clock::now();
  const double emulated_s = static_cast<double>(pc::NowMicros()) / 1e6;
  const uint64_t frames = pc::FrameNumber();
  pc::PowerOff();
  relinfo::CloseOutputs();
  const double host_s = std::chrono::duration<double>(ended - began).count();
  std::printf(
      "viewer headless run%s: exit %d, %llu frames, %.2f s emulated in %.3f s: %.1fx real time"
      " (target at least 20x)\n",
      label, code, static_cast<unsigned long long>(frames), emulated_s, host_s,
      host_s > 0 ? emulated_s / host_s : 0.0);
  return code == 0;
}

}  // namespace

int main() {
  const std::string log = "/tmp/viewer_bench_frames." + std::to_string(getpid()) + ".log";
  const bool ok = RunOnce("", nullptr) && RunOnce(" with a frame log", log.c_str());
  unlink(log.c_str());
  return ok ? 0 : 1;
}
