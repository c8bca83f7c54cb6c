// Benchmark: how many frames a second the emulated VGA composes (720x400, 24-bit), with and
// without the frame checksum, and how much faster than real time a scripted headless run of
// the whole viewer goes. Prints figures; asserts nothing.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/vga.h"
#include "relinfo/outputs.h"
#include "viewer/data/blocks.h"
#include "viewer/viewer_main.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void FillPage() {
  uint8_t* text = pc::TextMemory();
  std::memcpy(text + 160, Document, DocumentRows * 160);
  std::memcpy(text, StatusRow, StatusRowSize);
}

void NoHook(const pc::FrameInfo&, void*) {}

}  // namespace

int main() {
  constexpr int Frames = 2000;
  pc::MachineConfig config;
  config.key_script = "600000ms";
  pc::PowerOn(config);
  FillPage();
  // Composition alone: a changed cell each time so no frame is skipped as unchanged.
  auto start = Clock::now();
  for (int i = 0; i < Frames; ++i) {
    pc::TextMemory()[161] = static_cast<uint8_t>(i);
    pc::vga::ComposeFrame();
  }
  double compose = Frames / Seconds(start);
  start = Clock::now();
  uint32_t sum = 0;
  for (int i = 0; i < Frames; ++i) {
    pc::TextMemory()[161] = static_cast<uint8_t>(i);
    pc::vga::ComposeFrame();
    sum ^= static_cast<uint32_t>(crc32(0L, pc::vga::Vga.picture, 720 * 400 * 3));
  }
  double with_crc = Frames / Seconds(start);
  // Emulated frames with the frame hook (composition and checksum of every changed frame).
  pc::SetFrameHook(NoHook, nullptr);
  start = Clock::now();
  uint64_t first = pc::FrameNumber();
  for (int i = 0; i < 700; ++i) {
    pc::TextMemory()[161] = static_cast<uint8_t>(i);
    pc::AdvanceMicros(14268);
  }
  double emulated = static_cast<double>(pc::FrameNumber() - first) / Seconds(start);
  pc::SetFrameHook(nullptr, nullptr);
  pc::PowerOff();
  std::printf("frame composition (720x400, 24-bit):  %8.0f frames/s\n", compose);
  std::printf("composition + crc32:                  %8.0f frames/s  (%08x)\n", with_crc, sum);
  std::printf(
      "emulated frames with the frame hook:  %8.0f frames/s  (%.0fx the 70.09 Hz display)\n",
      emulated, emulated / 70.087);
  const char* script = "3000ms Down:1500ms PgDn PgDn End 500ms Home 500ms";
  struct Variant {
    const char* name;
    const char* frame_log;
  } variants[] = {{"no outputs", nullptr}, {"frame log", "/dev/null"}};
  for (const Variant& v : variants) {
    pc::MachineConfig run;
    run.key_script = script;
    relinfo::OutputOptions outputs;
    outputs.frame_log = v.frame_log;
    relinfo::OpenOutputs(outputs);
    pc::PowerOn(run);
    start = Clock::now();
    pc::RunProgram(ViewerMain);
    double wall = Seconds(start);
    double emulated_s = static_cast<double>(pc::NowMicros()) / 1e6;
    pc::PowerOff();
    relinfo::CloseOutputs();
    std::printf("scripted headless run (%s): %.2f s emulated in %.3f s: %.0fx real time\n", v.name,
                emulated_s, wall, emulated_s / wall);
  }
  return 0;
}
