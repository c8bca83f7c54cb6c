// A headless emulated PC for the viewer's tests: powered on per test, with every composed frame,
// every port access and every BIOS service call recorded, and the viewer's records reset.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace viewer_test {

struct PortEvent {
  bool is_out;
  uint16_t port;
  uint8_t value;
};

// BIOS and run-time services as the machine names them to its BIOS hook.
inline const char* const DacBlockWriteService = "dac_write_block";
inline const char* const DelayService = "delay";

// Where the view stands in scan lines from the top of the text buffer.
inline int ViewLine(const pc::FrameInfo& f) {
  return f.start / 80 * 16 + f.preset;
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts recording ports from now on (they are not recorded by default: polls are many).
  void RecordPorts(bool on) { record_ports_ = on; }
  void ClearRecords();
  // Lets about `count` frames go by (15 ms each), so that written values reach the screen.
  void PassFrames(int count);
  int CountBios(const std::string& service) const;
  // Sets a CRTC register directly through the index and data ports.
  void WriteCrtc(uint8_t index, uint8_t value);
  uint8_t ReadCrtc(uint8_t index);

  std::vector<pc::FrameInfo> frames_;
  // For each frame, the attributes of the status row's marks when it was composed: UpMark,
  // DownMark and the three cells of ExitLabel.
  std::vector<std::array<uint8_t, 5>> marks_;
  // For each frame, the left half of the level meter (cells 1-9, character and attribute).
  std::vector<std::array<uint8_t, 18>> meter_;
  std::vector<PortEvent> ports_;
  std::vector<std::string> bios_;
  bool record_ports_ = false;

  // Headless machines tap Esc when their key script ends; routine tests keep it far away.
  pc::MachineConfig config_ = [] {
    pc::MachineConfig c;
    c.key_script = "600000ms";
    return c;
  }();
};

}  // namespace viewer_test
