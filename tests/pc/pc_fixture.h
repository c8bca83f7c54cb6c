// A powered-on headless PC for the device tests, with every frame recorded, and small helpers
// that drive the ports as a DOS program would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc_test {

constexpr uint16_t CrtcIndex = 0x3D4, CrtcData = 0x3D5, Status = 0x3DA;
constexpr uint8_t RetraceBit = 0x08, BlankBit = 0x01;
constexpr uint64_t FrameUs = 14268;  // 449 lines of 900 dots at 28.322 MHz, rounded down

class PcTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void WriteCrtc(uint8_t index, uint8_t value);
  uint8_t ReadCrtc(uint8_t index);
  uint8_t ReadStatus(pc::ReadSite site = pc::NotPolling) { return pc::InPort(Status, site); }
  void WaitRetraceStart();   // returns just after a vertical retrace began
  void WaitDisplayResume();  // returns just after a frame's first visible line began
  void SetStart(uint16_t cell);
  void SetSplit(uint16_t line);  // read-modify-write of 07h and 09h, as the viewer does
  // The frame record of frame `number`, or nullptr when it was not composed yet.
  const pc::FrameInfo* Frame(uint64_t number) const;

  pc::MachineConfig config_;
  std::vector<pc::FrameInfo> frames_;
};

}  // namespace pc_test
