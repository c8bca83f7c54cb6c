// The board: a DOS program run headless gets Esc taps once the key script is over, a program
// that never ends is stopped, and the frame checksum matches the picture it describes.
#include <zlib.h>

#include "pc_fixture.h"

namespace pc_test {
namespace {

int WaitForEsc() {
  while (pc::InPort(0x60) != 0x01) {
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
