// The OPL2 as the HSC player sees it: a Copl that keeps a shadow of all registers, reports
// key-on edges with the attenuations in force at that moment, and forwards the writes to the
// emulator with the master fade applied to the carrier (and additive modulator) levels.
#pragma once

#include <adplug/opl.h>

#include <cstdint>

namespace pc {

constexpr int OplChannels = 9;
constexpr int OplRegisters = 256;

struct OplShadowRecord {
  uint8_t shadow[OplRegisters] = {};
  bool struck[OplChannels] = {};
  uint8_t struck_carrier[OplChannels] = {};  // attenuation 0-63 at the strike
  uint8_t struck_modulator[OplChannels] = {};
  uint8_t master = 0;  // fade attenuation added, 0-63
};

// The AdPlug seam: AdPlug drives the chip through this virtual interface.
class ShadowOpl : public Copl {
 public:
  OplShadowRecord state;
  Copl* chip = nullptr;  // the emulator, or none when nothing is rendered

  void write(int reg, int val) override;
  void init() override;
  void SetMaster(uint8_t master);  // re-sends the 18 levels
  void ClearStrikes();

 private:
  void Forward(int reg);
};

}  // namespace pc
