// The keyboard and its controller: set-1 make and break codes (E0h before the enhanced keys)
// sent one byte at a time into the port 60h latch, typematic repeat of the held key, the reset
// command, and the BIOS keyboard handler that turns bytes into type-ahead characters.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc::keyboard {

constexpr uint16_t DataPort = 0x60;
constexpr uint8_t ResetCommand = 0xFF;
constexpr uint8_t Acknowledge = 0xFA;
constexpr uint8_t SelfTestPassed = 0xAA;
constexpr uint8_t ExtendedPrefix = 0xE0;
constexpr uint8_t BreakBit = 0x80;

constexpr int PendingLimit = 32;     // bytes on their way from the keyboard
constexpr int TypeAheadSlots = 16;   // BIOS buffer: 16 words, 15 usable
constexpr Ns ByteGap = 1 * NsPerMs;  // serial transfer time of one byte
constexpr Ns TypematicDelay = 500 * NsPerMs;
constexpr Ns TypematicPeriod = 92 * NsPerMs;  // about 10.9 repeats a second

struct KeyboardRecord {
  uint8_t latch = 0;
  uint8_t pending[PendingLimit] = {};
  int pending_count = 0;
  Ns next_delivery = NoEvent;
  Ns latch_free = 0;  // a byte time after the latest byte reached the latch
  // Typematic repeat of the most recently pressed key still held.
  uint8_t held_scan = 0;
  bool held_extended = false;
  Ns next_repeat = NoEvent;
  // BIOS handler state.
  bool prefix_seen = false;
  bool left_shift = false, right_shift = false, ctrl = false, alt = false;
  uint16_t type_ahead[TypeAheadSlots] = {};
  int head = 0, tail = 0;
};
extern KeyboardRecord Keyboard;

void Reset();
void Press(uint8_t scan, bool extended);
void Release(uint8_t scan, bool extended);
uint8_t In();             // port 60h
void Out(uint8_t value);  // port 60h: a keyboard command
void Flush();             // empties the type-ahead buffer
int TypeAheadCount();
bool ReadTypeAhead(uint16_t* word);

Ns NextEvent();
void RunEvent(Ns now);

}  // namespace pc::keyboard
