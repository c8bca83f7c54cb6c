// The busy-wait skip: a program that polls the status or keyboard port from one place and keeps
// getting the same answer ends at the same moment with the skip as without it, in far fewer
// reads; reads with anything else done between them, a place that reads only a few times and
// a run watched by a port hook take every step.
#include "pc/busy_wait.h"

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace pc_test {
namespace {

constexpr uint16_t Status = 0x3DA, KeyboardPort = 0x60;
constexpr uint8_t RetraceBit = 0x08;

int Reads = 0;  // the reads a program made, counted in its own loops

// Each polling loop names its own place (pc.h: ReadSite).
enum : pc::ReadSite { NoRetraceLoop = 1, RetraceLoop, EscLoop, WriteLoopA, WriteLoopB, LookLoop };

int TenRetraces() {
  for (int i = 0; i < 10; ++i) {
    while (pc::InPort(Status, NoRetraceLoop) & RetraceBit) ++Reads;
    while (!(pc::InPort(Status, RetraceLoop) & RetraceBit)) ++Reads;
  }
  return 1;
}

// The same loops with reads that name no place: nothing tells them for a busy wait.
int TenRetracesFromNowhere() {
  for (int i = 0; i < 10; ++i) {
    while (pc::InPort(Status) & RetraceBit) ++Reads;
    while (!(pc::InPort(Status) & RetraceBit)) ++Reads;
  }
  return 1;
}

int UntilEscKey() {
  while (pc::InPort(KeyboardPort, EscLoop) != 0x01) ++Reads;
  return 2;
}

// Writes into the text memory between its reads: each read is a step of its own.
int RetraceWithWrites() {
  for (int i = 0; i < 3; ++i) {
    while (!(pc::InPort(Status, WriteLoopA) & RetraceBit))
      pc::TextMemory()[0] = static_cast<uint8_t>(++Reads);
    while (pc::InPort(Status, WriteLoopB) & RetraceBit)
      pc::TextMemory()[0] = static_cast<uint8_t>(++Reads);
  }
  return 3;
}

// Reads the keyboard thrice from one place for one answer, a thousand times over.
int ThreeLooks() {
  int escapes = 0;
  for (int i = 0; i < 1000; ++i) {
    for (int k = 0; k < 3; ++k, ++Reads) escapes += pc::InPort(KeyboardPort, LookLoop) == 0x01;
    pc::DelayMs(1);
  }
  return escapes > 0 ? 4 : 5;
}

void NoPortHook(bool, uint16_t, uint8_t, void*) {}

struct Outcome {
  int code;
  pc::Ns end;
  int reads;
  uint64_t skips;
};

Outcome RunProgramOnce(int (*program)(), const char* script, bool skip, bool port_hook) {
  pc::busy_wait::SetEnabled(skip);
  pc::MachineConfig config;
  config.key_script = script;
  EXPECT_TRUE(pc::PowerOn(config));
  if (port_hook) pc::SetPortHook(NoPortHook, nullptr);
  Reads = 0;
  const uint64_t skips = pc::busy_wait::Wait.skips;
  Outcome out{pc::RunProgram(program), pc::Now(), Reads, pc::busy_wait::Wait.skips - skips};
  pc::SetPortHook(nullptr, nullptr);
  pc::PowerOff();
  pc::busy_wait::SetEnabled(true);
  return out;
}

TEST(BusyWaitSkip, SkipsOnlyPollsThatRepeatTheirAnswerWithNothingBetween) {
  struct Case {
    const char* name;
    int (*program)();
    const char* script;
    bool port_hook;
    bool skipped;
  };
  const Case cases[] = {
      {"status polls for ten retraces", TenRetraces, "", false, true},
      {"keyboard polls until Esc", UntilEscKey, "1500ms Down 300ms A 40ms Esc", false, true},
      {"keyboard polls until the Esc tap after the script", UntilEscKey, "700ms Up", false, true},
      {"status polls with writes between", RetraceWithWrites, "", false, false},
      {"three looks at one answer", ThreeLooks, "200ms Esc", false, false},
      {"status polls under a port hook", TenRetraces, "", true, false},
      {"status polls that name no place", TenRetracesFromNowhere, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome stepped = RunProgramOnce(c.program, c.script, false, c.port_hook);
    const Outcome run = RunProgramOnce(c.program, c.script, true, c.port_hook);
    EXPECT_EQ(run.code, stepped.code);
    EXPECT_EQ(run.end, stepped.end) << "the program ends at the same moment";
    EXPECT_GT(stepped.reads, 1000);
    EXPECT_EQ(stepped.skips, 0u);
    if (c.skipped) {
      EXPECT_GT(run.skips, 0u);
      EXPECT_LT(run.reads * 3, stepped.reads) << "far fewer reads";
    } else {
      EXPECT_EQ(run.skips, 0u);
      EXPECT_EQ(run.reads, stepped.reads) << "every read took its step";
    }
  }
}

}  // namespace
}  // namespace pc_test
