// The board: a DOS program run headless gets Esc taps once the key script is over, a program
// that never ends is stopped, a tap seen whole in one frontend poll is held two frames, and the
// frame checksum matches the picture it describes.
#include <zlib.h>

#include "pc/frontend.h"
#include "pc_fixture.h"

namespace pc_test {
namespace {

int WaitForEsc() {
  while (pc::InPort(0x60, 1) != 0x01) {
  }
  return 7;
}

int NeverEnds() {
  for (;;) pc::DelayMs(1000);
}

TEST(Machine, HeadlessRunTapsEscOnceTheScriptIsOver) {
  struct Case {
    const char* script;
    uint64_t earliest_us;  // the Esc that ends the program comes no sooner
  };
  const Case cases[] = {
      {nullptr, 0}, {"", 0}, {"1500ms Down", 1540000}, {"Up:300ms 200ms", 500000}};
  for (const Case& c : cases) {
    pc::MachineConfig config;
    config.key_script = c.script;
    ASSERT_TRUE(pc::PowerOn(config));
    EXPECT_EQ(pc::RunProgram(WaitForEsc), 7);
    EXPECT_FALSE(pc::RunWasCut());
    EXPECT_GE(pc::NowMicros(), c.earliest_us);
    EXPECT_LT(pc::NowMicros(), c.earliest_us + 10000);
    pc::PowerOff();
  }
}

TEST(Machine, AProgramThatNeverEndsIsStoppedWithCode3) {
  pc::MachineConfig config;
  config.key_script = "100ms";
  ASSERT_TRUE(pc::PowerOn(config));
  EXPECT_EQ(pc::RunProgram(NeverEnds), 3);
  EXPECT_TRUE(pc::RunWasCut());
  EXPECT_GE(pc::NowMicros(), 120000000u);
  pc::PowerOff();
}

TEST(Machine, TimerTicksAtTheBiosRate) {
  ASSERT_TRUE(pc::PowerOn(pc::MachineConfig{}));
  pc::AdvanceMicros(10000000);
  EXPECT_EQ(pc::TimerTicks(), 10 * 1193182 / 65536u) << "about 18.2 ticks a second";
  pc::PowerOff();
}

TEST(Machine, PowerOnRejectsABadFrontendOrScript) {
  pc::MachineConfig config;
  config.frontend = "teletype";
  EXPECT_FALSE(pc::PowerOn(config));
  config.frontend = "headless";
  config.key_script = "Down Sideways";
  EXPECT_FALSE(pc::PowerOn(config));
  config.key_script = nullptr;
  config.opl = "woody";
  EXPECT_FALSE(pc::PowerOn(config)) << "no OPL emulator of that name";
}

using HostKeys = PcTest;

TEST_F(HostKeys, ATapSeenWholeInOnePollIsHeldTwoFrames) {
  struct Event {
    uint64_t at_us;  // from the first event
    uint8_t scan;
    bool down;
  };
  struct Latched {
    uint64_t at_us;
    uint8_t byte;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<Latched> latched;
  };
  constexpr uint64_t TwoFrames = 28536;
  const Case cases[] = {
      {"tap in one poll", {{0, 0x50, true}, {0, 0x50, false}}, {{0, 0x50}, {TwoFrames, 0xD0}}},
      {"two taps in one poll",
       {{0, 0x50, true}, {0, 0x50, false}, {0, 0x50, true}, {0, 0x50, false}},
       {{0, 0x50}, {TwoFrames, 0xD0}, {TwoFrames + 1000, 0x50}, {2 * TwoFrames, 0xD0}}},
      {"release in the next poll",
       {{0, 0x01, true}, {14268, 0x01, false}},
       {{0, 0x01}, {14268, 0x81}}},
      {"another key in the same poll",
       {{0, 0x50, true}, {0, 0x50, false}, {0, 0x48, true}},
       {{0, 0x50}, {1000, 0x48}, {TwoFrames, 0xD0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::AdvanceMicros(200000);
    const uint64_t start = pc::NowMicros();
    std::vector<Latched> seen;
    uint8_t last = pc::KeyboardLatch();
    size_t next = 0;
    for (uint64_t t = 0; t < 3 * TwoFrames; t += 20) {
      while (next < c.events.size() && c.events[next].at_us <= t) {
        pc::HostKeyEvent(c.events[next].scan, false, c.events[next].down);
        ++next;
      }
      pc::AdvanceMicros(20);
      if (pc::KeyboardLatch() != last)
        seen.push_back({pc::NowMicros() - start - 20, last = pc::KeyboardLatch()});
    }
    ASSERT_EQ(seen.size(), c.latched.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].byte, c.latched[i].byte) << "byte " << i;
      EXPECT_NEAR(static_cast<double>(seen[i].at_us), static_cast<double>(c.latched[i].at_us), 25.0)
          << "byte " << i;
    }
    pc::HostKeyEvent(0x48, false, false);
  }
}

using Frames = PcTest;

struct Check {
  int frames = 0, mismatches = 0;
};
void CheckCrc(const pc::FrameInfo& frame, void* user) {
  Check* check = static_cast<Check*>(user);
  int width, height;
  const uint8_t* picture = pc::Picture(&width, &height);
  uint32_t crc = static_cast<uint32_t>(crc32(0L, picture, static_cast<uInt>(width * height * 3)));
  ++check->frames;
  if (crc != frame.crc) ++check->mismatches;
}

TEST_F(Frames, EachFrameCarriesTheChecksumOfItsPicture) {
  Check check;
  pc::SetFrameHook(CheckCrc, &check);
  // Change the picture on some frames only, so unchanged frames reuse the last picture.
  for (int i = 0; i < 40; ++i) {
    if (i % 3 == 0) pc::TextMemory()[2 * i] = static_cast<uint8_t>('A' + i);
    if (i % 7 == 0) {
      pc::OutPort(0x3C8, 7);
      for (int k = 0; k < 3; ++k) pc::OutPort(0x3C9, static_cast<uint8_t>(i));
    }
    pc::AdvanceMicros(FrameUs);
  }
  EXPECT_GE(check.frames, 39);
  EXPECT_EQ(check.mismatches, 0);
}

}  // namespace
}  // namespace pc_test
