// The device tests' machine: powered on headless for each test, frames recorded by the hook.
#include "pc_fixture.h"

namespace pc_test {

namespace {
void Record(const pc::FrameInfo& frame, void* user) {
  static_cast<std::vector<pc::FrameInfo>*>(user)->push_back(frame);
}
}  // namespace

void PcTest::SetUp() {
  pc::SetFrameHook(Record, &frames_);
  ASSERT_TRUE(pc::PowerOn(config_));
  pc::SetFrameHook(Record, &frames_);
}

void PcTest::TearDown() {
  pc::PowerOff();
}

void PcTest::WriteCrtc(uint8_t index, uint8_t value) {
  pc::OutPort(CrtcIndex, index);
  pc::OutPort(CrtcData, value);
}

uint8_t PcTest::ReadCrtc(uint8_t index) {
  pc::OutPort(CrtcIndex, index);
  return pc::InPort(CrtcData);
}

// Each loop with a place of its own, as the viewer's.
void PcTest::WaitRetraceStart() {
  while (ReadStatus(1) & RetraceBit) {
  }
  while (!(ReadStatus(2) & RetraceBit)) {
  }
}

void PcTest::WaitDisplayResume() {
  while (!(ReadStatus(3) & RetraceBit)) {
  }
  while (ReadStatus(4) & BlankBit) {
  }
}

void PcTest::SetStart(uint16_t cell) {
  WriteCrtc(0x0D, cell & 0xFF);
  WriteCrtc(0x0C, cell >> 8);
}

void PcTest::SetSplit(uint16_t line) {
  WriteCrtc(0x18, line & 0xFF);
  uint8_t overflow = ReadCrtc(0x07);
  WriteCrtc(0x07, static_cast<uint8_t>((overflow & ~0x10) | ((line >> 8) & 1) << 4));
  uint8_t max_scan = ReadCrtc(0x09);
  WriteCrtc(0x09, static_cast<uint8_t>((max_scan & ~0x40) | ((line >> 9) & 1) << 6));
}

const pc::FrameInfo* PcTest::Frame(uint64_t number) const {
  for (const pc::FrameInfo& f : frames_)
    if (f.number == number) return &f;
  return nullptr;
}

}  // namespace pc_test
