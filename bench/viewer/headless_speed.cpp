// Benchmark: a whole scripted run of the viewer on the headless PC, timed against the host's
// clock; prints how many times faster than real time the emulated run went.

#include <chrono>
#include <cstdio>

#include "pc/machine.h"
#include "viewer/viewer_main.h"

namespace {

uint64_t frames = 0;

}  // namespace

int main() {
  // Opening, a walk through the whole document and back, then Esc and the closing.
  pc::MachineConfig config;
  config.key_script =
      "4000ms Down:600ms 200ms PgDn 1000ms PgDn 1000ms End 4000ms Up:600ms Home 4000ms Esc";
  pc::PowerOn(config);
  pc::SetFrameHook([](const pc::FrameInfo&, void*) { ++frames; }, nullptr);
  const auto began = std::chrono::steady_clock::now();
  const int code = pc::RunProgram(ViewerMain);
  const auto ended = std::chrono::steady_clock::now();
  const double emulated_s = static_cast<double>(pc::NowMicros()) / 1e6;
  pc::SetFrameHook(nullptr, nullptr);
  pc::PowerOff();
  const double host_s = std::chrono::duration<double>(ended - began).count();
  std::printf(
      "viewer headless run: exit %d, %llu frames, %.2f s emulated in %.3f s: %.1fx real time"
      " (target at least 20x)\n",
      code, static_cast<unsigned long long>(frames), emulated_s, host_s,
      host_s > 0 ? emulated_s / host_s : 0.0);
  return code;
}
