// The OPL2 register shadow: key-on edge detection and the master fade on the level registers.
#include "pc/opl_shadow.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint8_t OperatorOffset[OplChannels] = {0x00, 0x01, 0x02, 0x08, 0x09,
                                                 0x0A, 0x10, 0x11, 0x12};
constexpr int LevelBase = 0x40, FeedbackBase = 0xC0, KeyBase = 0xB0;
constexpr uint8_t KeyOn = 0x20;

// Which channel a level register (40h-55h) belongs to, and whether it is the carrier; -1 none.
int LevelChannel(int reg, bool* carrier) {
  int slot = reg - LevelBase;
  for (int ch = 0; ch < OplChannels; ++ch) {
    if (slot == OperatorOffset[ch]) {
      *carrier = false;
      return ch;
    }
    if (slot == OperatorOffset[ch] + 3) {
      *carrier = true;
      return ch;
    }
  }
  return -1;
}

}  // namespace

void ShadowOpl::Forward(int reg) {
  if (!chip) return;
  uint8_t value = state.shadow[reg];
  if (reg >= LevelBase && reg < LevelBase + 0x16 && state.master > 0) {
    bool carrier = false;
    int ch = LevelChannel(reg, &carrier);
    bool additive = ch >= 0 && (state.shadow[FeedbackBase + ch] & 1);
    if (ch >= 0 && (carrier || additive)) {
      int level = std::min(63, (value & 63) + state.master);
      value = static_cast<uint8_t>((value & 0xC0) | level);
    }
  }
  chip->write(reg, value);
}

void ShadowOpl::write(int reg, int val) {
  reg &= 0xFF;
  uint8_t before = state.shadow[reg];
  state.shadow[reg] = static_cast<uint8_t>(val);
  if (reg >= KeyBase && reg < KeyBase + OplChannels && (val & KeyOn) && !(before & KeyOn)) {
    int ch = reg - KeyBase;
    state.struck[ch] = true;
    state.struck_carrier[ch] = state.shadow[LevelBase + OperatorOffset[ch] + 3] & 63;
    state.struck_modulator[ch] = state.shadow[LevelBase + OperatorOffset[ch]] & 63;
  }
  Forward(reg);
  // The connection bit decides whether the modulator is faded too.
  if (reg >= FeedbackBase && reg < FeedbackBase + OplChannels)
    Forward(LevelBase + OperatorOffset[reg - FeedbackBase]);
}

void ShadowOpl::init() {
  state = OplShadowRecord{};
  if (chip) chip->init();
}

void ShadowOpl::SetMaster(uint8_t master) {
  state.master = master;
  for (int ch = 0; ch < OplChannels; ++ch) {
    Forward(LevelBase + OperatorOffset[ch]);
    Forward(LevelBase + OperatorOffset[ch] + 3);
  }
}

void ShadowOpl::ClearStrikes() {
  for (bool& s : state.struck) s = false;
}

}  // namespace pc
