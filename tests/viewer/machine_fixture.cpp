// The headless machine fixture: hooks that record frames, ports and BIOS services, and resets
// of every viewer record so each test starts from the program's initial state.

#include "machine_fixture.h"

#include <algorithm>

#include "pc/pc.h"
#include "viewer/controller.h"
#include "viewer/display/display.h"
#include "viewer/display/scroll.h"
#include "viewer/meter.h"
#include "viewer/palette.h"

namespace viewer_test {

// Subclasses that change config_ must do so before calling this, because the machine powers on
// here. A failed power-on returns at once, leaving the hooks unset. The hooks go in last, so
// nothing that power-on or the resets cause ends up in the records.
void Machine::SetUp() {
  ASSERT_TRUE(pc::PowerOn(config_));
  viewer::ResetCursorRecord();
  viewer::InitScrollState();
  viewer::ResetPalettes();
  viewer::ResetMeter();
  viewer::ResetController();
  pc::SetFrameHook(
      [](const pc::FrameInfo& frame, void* user) {
        Machine* m = static_cast<Machine*>(user);
        m->frames_.push_back(frame);
        const uint8_t* text = pc::TextView();
        // Odd bytes are attributes, so cell 37 is read at byte 75. Sampling inside the frame hook
        // keeps marks_[i] and meter_[i] in step with frames_[i], which tests rely on when they
        // index them together.
        m->marks_.push_back({text[2 * 37 + 1], text[2 * 39 + 1], text[2 * 50 + 1], text[2 * 51 + 1],
                             text[2 * 52 + 1]});
        std::array<uint8_t, 18> meter;
        std::copy(text + 2, text + 20, meter.begin());
        m->meter_.push_back(meter);
      },
      this);
  pc::SetPortHook(
      [](bool is_out, uint16_t port, uint8_t value, void* user) {
        Machine* m = static_cast<Machine*>(user);
        if (m->record_ports_) m->ports_.push_back({is_out, port, value});
      },
      this);
  pc::SetBiosHook([](const char* service,
                     void* user) { static_cast<Machine*>(user)->bios_.push_back(service); },
                  this);
}

// The hooks hold a pointer to this fixture, so they are removed before power-off and before the
// object goes away.
void Machine::TearDown() {
  pc::SetFrameHook(nullptr, nullptr);
  pc::SetPortHook(nullptr, nullptr);
  pc::SetBiosHook(nullptr, nullptr);
  pc::PowerOff();
}

void Machine::ClearRecords() {
  frames_.clear();
  marks_.clear();
  meter_.clear();
  ports_.clear();
  bios_.clear();
}

void Machine::PassFrames(int count) {
  // A frame lasts about 14268 us, so 15000 us each covers at least `count` of them: 3 gives 45000
  // us against 42804. The count is converted to unsigned, so it must not be negative.
  pc::AdvanceMicros(15000ull * count);
}

int Machine::CountBios(const std::string& service) const {
  int n = 0;
  for (const std::string& s : bios_) n += s == service;
  return n;
}

void Machine::WriteCrtc(uint8_t index, uint8_t value) {
  pc::OutPort(viewer::CrtcIndexPort, index);
  pc::OutPort(viewer::CrtcDataPort, value);
}

// The index goes out first because the data port gives access to whichever register was selected
// last.
uint8_t Machine::ReadCrtc(uint8_t index) {
  pc::OutPort(viewer::CrtcIndexPort, index);
  return pc::InPort(viewer::CrtcDataPort);
}

}  // namespace viewer_test
