// The keyboard controller: the port 60h latch, make and break codes with the E0h prefix,
// the reset command's answers, typematic repeat, the type-ahead buffer and the DOS flush.
#include "pc_fixture.h"

namespace pc_test {
namespace {

using Keyboard = PcTest;

// The distinct values port 60h shows over `us` microseconds, read every 100 us.
std::vector<uint8_t> LatchSequence(uint64_t us) {
  std::vector<uint8_t> seen;
  for (uint64_t t = 0; t < us; t += 100) {
    pc::AdvanceMicros(100);
    uint8_t v = pc::KeyboardLatch();
    if (seen.empty() || seen.back() != v) seen.push_back(v);
  }
  return seen;
}

TEST_F(Keyboard, MakeAndBreakCodesReachTheLatchByteByByte) {
  struct Case {
    const char* name;
    uint8_t scan;
    bool extended;
    std::vector<uint8_t> press, release;
  };
  const Case cases[] = {
      {"Esc", 0x01, false, {0x01}, {0x81}},
      {"keypad 2", 0x50, false, {0x50}, {0xD0}},
      {"Down arrow", 0x50, true, {0xE0, 0x50}, {0xE0, 0xD0}},
      {"PgUp", 0x49, true, {0xE0, 0x49}, {0xE0, 0xC9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::KeyDown(c.scan, c.extended);
    EXPECT_EQ(LatchSequence(5000), c.press);
    EXPECT_EQ(pc::KeyboardLatch(), c.scan) << "the make code stays latched while held";
    pc::KeyUp(c.scan, c.extended);
    EXPECT_EQ(LatchSequence(5000), c.release);
    pc::DosFlushKeyboard(2);
  }
  // Reading the port does not consume anything.
  EXPECT_EQ(pc::InPort(0x60), 0xC9);
  EXPECT_EQ(pc::InPort(0x60), 0xC9);
}

// When port 60h changed over `us` microseconds, looked at every 50 us: (time, value) pairs.
std::vector<std::pair<uint64_t, uint8_t>> LatchTimeline(uint64_t us) {
  std::vector<std::pair<uint64_t, uint8_t>> seen;
  const uint64_t start = pc::NowMicros();
  uint8_t last = pc::KeyboardLatch();
  for (uint64_t t = 0; t < us; t += 50) {
    pc::AdvanceMicros(50);
    uint8_t v = pc::KeyboardLatch();
    if (v != last) seen.push_back({pc::NowMicros() - start, v});
    last = v;
  }
  return seen;
}

TEST_F(Keyboard, BytesReachTheLatchAByteTimeApart) {
  struct Case {
    uint64_t hold_us;     // between the press and the release
    uint64_t release_at;  // when the break code reaches the latch, from the press
  };
  const Case cases[] = {{0, 1000}, {300, 1000}, {999, 1000}, {1500, 1500}, {5000, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hold " << c.hold_us << " us");
    pc::AdvanceMicros(10000);
    const uint64_t pressed = pc::NowMicros();
    pc::KeyDown(0x50, false);
    pc::AdvanceMicros(c.hold_us);
    pc::KeyUp(0x50, false);
    const uint64_t offset = pc::NowMicros() - pressed;
    std::vector<std::pair<uint64_t, uint8_t>> seen = LatchTimeline(8000);
    ASSERT_EQ(seen.size(), 1u) << "the make code came with the press";
    EXPECT_EQ(seen.back().second, 0xD0);
    EXPECT_NEAR(static_cast<double>(seen.back().first + offset), c.release_at, 50.0);
  }
}

TEST_F(Keyboard, ResetCommandAnswersWithCodesOfAtLeast128) {
  pc::KeyDown(0x48, false);
  pc::AdvanceMicros(1000);
  pc::OutPort(0x60, 0xFF);
  EXPECT_EQ(pc::KeyboardLatch(), 0xFA) << "acknowledged at once";
  std::vector<uint8_t> seen = LatchSequence(700000);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0xFA, 0xAA})) << "then the self test; the held key no "
                                                         "longer repeats";
}

TEST_F(Keyboard, HeldKeyRepeatsIntoTheTypeAheadBuffer) {
  pc::KeyDown(0x50, true);
  pc::AdvanceMicros(1000000);
  // The press and repeats at 500, 592, 684, 776, 868 and 960 ms.
  EXPECT_EQ(pc::TypeAheadCount(), 7);
  EXPECT_EQ(pc::KeyboardLatch(), 0x50);
  pc::KeyUp(0x50, true);
  pc::AdvanceMicros(1000000);
  EXPECT_EQ(pc::TypeAheadCount(), 7) << "no repeats after the release";
  pc::DosFlushKeyboard(2);
  EXPECT_EQ(pc::TypeAheadCount(), 0);
}

TEST_F(Keyboard, BiosHandlerStoresCharactersAndSkipsShifts) {
  struct Case {
    std::vector<uint8_t> presses;  // tapped in order; shift held over the rest when first
    bool shifted;
    int stored;
  };
  const Case cases[] = {
      {{0x1E}, false, 1},             // a
      {{0x1E, 0x30, 0x2E}, true, 3},  // A B C with shift held
      {{0x2A}, false, 0},             // shift alone stores nothing
  };
  for (const Case& c : cases) {
    pc::DosFlushKeyboard(2);
    if (c.shifted) pc::KeyDown(0x2A, false);
    for (uint8_t scan : c.presses) {
      pc::KeyDown(scan, false);
      pc::AdvanceMicros(3000);
      pc::KeyUp(scan, false);
      pc::AdvanceMicros(3000);
    }
    if (c.shifted) pc::KeyUp(0x2A, false);
    pc::AdvanceMicros(3000);
    EXPECT_EQ(pc::TypeAheadCount(), c.stored);
  }
  pc::DosFlushKeyboard(2);
  for (int i = 0; i < 20; ++i) {
    pc::KeyDown(0x1E, false);
    pc::AdvanceMicros(3000);
    pc::KeyUp(0x1E, false);
    pc::AdvanceMicros(3000);
  }
  EXPECT_EQ(pc::TypeAheadCount(), 15) << "the buffer holds 15 keys and drops the rest";
}

}  // namespace
}  // namespace pc_test
