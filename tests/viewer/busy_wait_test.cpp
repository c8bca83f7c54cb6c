// Whole viewer runs with busy waits skipped and with every read taking its step: the frames
// (numbers, times, latched registers, checksums), the services the program calls and when, the
// end time and the exit code are the same, frame for frame.

#include "pc/busy_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pass_skip.h"
#include "viewer/controller.h"
#include "viewer/display/display.h"
#include "viewer/display/scroll.h"
#include "viewer/meter.h"
#include "viewer/palette.h"
#include "viewer/viewer_main.h"

namespace viewer_test {
namespace {

struct ServiceCall {
  std::string name;
  pc::Ns at;
  bool operator==(const ServiceCall&) const = default;
};

struct RunTrace {
  std::vector<pc::FrameInfo> frames;
  std::vector<ServiceCall> services;
  pc::Ns end = 0;
  int code = -1;
  uint64_t skips = 0;
  uint64_t passes_skipped = 0;
};

// A run with busy waits skipped or every read stepped; with `services`, a hook hears every
// service the program calls (which keeps every pass of the key loop running).
RunTrace RunViewer(const char* script, bool skip, bool services = true) {
  RunTrace trace;
  pc::busy_wait::SetEnabled(skip);
  pc::SetFrameHook([](const pc::FrameInfo& frame,
                      void* user) { static_cast<RunTrace*>(user)->frames.push_back(frame); },
                   &trace);
  if (services)
    pc::SetBiosHook(
        [](const char* service, void* user) {
          static_cast<RunTrace*>(user)->services.push_back({service, pc::Now()});
        },
        &trace);
  pc::MachineConfig config;
  config.key_script = script;
  EXPECT_TRUE(pc::PowerOn(config));
  viewer::ResetCursorRecord();
  viewer::ResetPalettes();
  viewer::ResetMeter();
  viewer::ResetController();
  const uint64_t skips = pc::busy_wait::Wait.skips;
  const uint64_t passes = pc::pass_skip::Passes.skipped;
  trace.code = pc::RunProgram(ViewerMain);
  trace.end = pc::Now();
  trace.skips = pc::busy_wait::Wait.skips - skips;
  trace.passes_skipped = pc::pass_skip::Passes.skipped - passes;
  pc::PowerOff();
  pc::SetFrameHook(nullptr, nullptr);
  pc::SetBiosHook(nullptr, nullptr);
  pc::busy_wait::SetEnabled(true);
  return trace;
}

std::string Describe(const pc::FrameInfo& f) {
  char text[96];
  std::snprintf(text, sizeof text, "frame %llu at %llu us start %u preset %u split %u crc %08x",
                static_cast<unsigned long long>(f.number), static_cast<unsigned long long>(f.t_us),
                f.start, f.preset, f.split, f.crc);
  return text;
}

const char* const Scripts[] = {
    "",
    "500ms Esc",
    "3000ms Down:1500ms PgDn PgDn End 500ms Home 500ms Esc",
    "3000ms Down 100ms Down 100ms Down 50ms Up 30ms Up 500ms PgUp 200ms PgDn 40ms PgDn 300ms "
    "End 20ms Home 700ms Esc",
    "3000ms End 100ms Esc",
    "2500ms Up:1000ms PgUp Home End:800ms 300ms Esc Esc",
    "3000ms Down:0ms 100ms KP2:0ms 40ms KP2:0ms 500ms End:0ms 300ms Home:0ms 200ms Esc:0ms",
    "4000ms Down:5000ms 2000ms Esc",
};

TEST(BusyWaitSkip, RunsAreTheSameFrameForFrameWithAndWithoutSkipping) {
  for (const char* script : Scripts) {
    SCOPED_TRACE(std::string("script \"") + script + "\"");
    const RunTrace stepped = RunViewer(script, false);
    const RunTrace skipped = RunViewer(script, true);
    EXPECT_EQ(stepped.skips, 0u);
    EXPECT_GT(skipped.skips, 1000u) << "the waits were skipped";
    EXPECT_EQ(skipped.passes_skipped, 0u) << "a hook hears the services: every pass runs";
    EXPECT_EQ(skipped.code, stepped.code);
    EXPECT_EQ(skipped.end, stepped.end);
    ASSERT_GT(stepped.frames.size(), 400u);
    ASSERT_EQ(skipped.frames.size(), stepped.frames.size());
    for (size_t i = 0; i < stepped.frames.size(); ++i)
      ASSERT_EQ(Describe(skipped.frames[i]), Describe(stepped.frames[i])) << "frame index " << i;
    ASSERT_EQ(skipped.services.size(), stepped.services.size());
    for (size_t i = 0; i < stepped.services.size(); ++i)
      ASSERT_EQ(skipped.services[i], stepped.services[i])
          << "service " << i << ": " << stepped.services[i].name << " at " << stepped.services[i].at
          << " ns, skipped run " << skipped.services[i].name << " at " << skipped.services[i].at;
  }
}

// With no hook on the services, whole passes of the key loop are skipped as well; the frames, the
// end and the exit code are still those of a run that steps every read.
TEST(BusyWaitSkip, SkippedPassesLeaveEveryFrameAsItWas) {
  for (const char* script : Scripts) {
    SCOPED_TRACE(std::string("script \"") + script + "\"");
    const RunTrace stepped = RunViewer(script, false, false);
    const RunTrace skipped = RunViewer(script, true, false);
    EXPECT_EQ(stepped.passes_skipped, 0u);
    EXPECT_GT(skipped.passes_skipped, 1000u) << "whole passes were skipped";
    EXPECT_EQ(skipped.code, stepped.code);
    EXPECT_EQ(skipped.end, stepped.end);
    ASSERT_EQ(skipped.frames.size(), stepped.frames.size());
    for (size_t i = 0; i < stepped.frames.size(); ++i)
      ASSERT_EQ(Describe(skipped.frames[i]), Describe(stepped.frames[i])) << "frame index " << i;
  }
}

}  // namespace
}  // namespace viewer_test
