// The keyboard, its controller's port 60h latch, and the BIOS keyboard handler (IRQ 1) that
// keeps the shift state and stores characters in the type-ahead buffer.
#include "pc/keyboard.h"

#include <algorithm>

namespace pc::keyboard {

KeyboardRecord Keyboard;

namespace {

// US layout, set-1 make codes 00h-39h: unshifted and shifted characters, 0 for none.
constexpr char Plain[0x3A] = {0,   27,  '1', '2', '3',  '4', '5', '6',  '7', '8', '9', '0',
                              '-', '=', 8,   9,   'q',  'w', 'e', 'r',  't', 'y', 'u', 'i',
                              'o', 'p', '[', ']', 13,   0,   'a', 's',  'd', 'f', 'g', 'h',
                              'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v',
                              'b', 'n', 'm', ',', '.',  '/', 0,   '*',  0,   ' '};
constexpr char Shifted[0x3A] = {0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')',
                                '_', '+', 8,   0,   'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I',
                                'O', 'P', '{', '}', 13,  0,   'A', 'S', 'D', 'F', 'G', 'H',
                                'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
                                'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};
constexpr uint8_t LeftShift = 0x2A, RightShift = 0x36, Ctrl = 0x1D, Alt = 0x38;

void Send(uint8_t byte) {
  if (Keyboard.pending_count == PendingLimit) return;  // the keyboard's own buffer overflows
  Keyboard.pending[Keyboard.pending_count++] = byte;
  // Two bytes are always a byte time apart, also when the one before came alone.
  if (Keyboard.next_delivery == NoEvent)
    Keyboard.next_delivery = std::max(Now(), Keyboard.latch_free);
}

void Latch(uint8_t byte, Ns now) {
  Keyboard.latch = byte;
  Keyboard.latch_free = now + ByteGap;
}

void SendKey(uint8_t scan, bool extended, bool release) {
  if (extended) Send(ExtendedPrefix);
  Send(static_cast<uint8_t>(release ? (scan | BreakBit) : scan));
}

void Store(uint16_t word) {
  int next = (Keyboard.tail + 1) % TypeAheadSlots;
  if (next == Keyboard.head) return;  // full: the BIOS beeps and drops the key
  Keyboard.type_ahead[Keyboard.tail] = word;
  Keyboard.tail = next;
}

// The BIOS handler's view of one byte from the keyboard.
void Handle(uint8_t byte) {
  if (byte == ExtendedPrefix) {
    Keyboard.prefix_seen = true;
    return;
  }
  bool extended = Keyboard.prefix_seen;
  Keyboard.prefix_seen = false;
  if (byte >= 0x80 && byte != 0xFF && (byte & 0x7F) < 0x60) {
    uint8_t scan = byte & 0x7F;
    if (scan == LeftShift && !extended) Keyboard.left_shift = false;
    if (scan == RightShift) Keyboard.right_shift = false;
    if (scan == Ctrl) Keyboard.ctrl = false;
    if (scan == Alt) Keyboard.alt = false;
    return;
  }
  if (byte >= 0x60) return;  // answers to commands, not keys
  if (byte == LeftShift && !extended)
    Keyboard.left_shift = true;
  else if (byte == RightShift)
    Keyboard.right_shift = true;
  else if (byte == Ctrl)
    Keyboard.ctrl = true;
  else if (byte == Alt)
    Keyboard.alt = true;
  if (byte == LeftShift || byte == RightShift || byte == Ctrl || byte == Alt || byte == 0x3A ||
      byte == 0x45 || byte == 0x46)
    return;
  uint8_t ascii = 0;
  if (byte < 0x3A) {
    bool shift = Keyboard.left_shift || Keyboard.right_shift;
    ascii = static_cast<uint8_t>(shift ? Shifted[byte] : Plain[byte]);
    if (Keyboard.ctrl && ascii >= 'a' && ascii <= 'z')
      ascii = static_cast<uint8_t>(ascii - 'a' + 1);
    if (Keyboard.alt) ascii = 0;
  }
  if (extended && ascii == 0) ascii = 0xE0;  // enhanced keys carry E0h in the low byte
  Store(static_cast<uint16_t>(byte << 8 | ascii));
}

}  // namespace

void Reset() {
  Keyboard = KeyboardRecord{};
}

void Press(uint8_t scan, bool extended) {
  SendKey(scan, extended, false);
  Keyboard.held_scan = scan;
  Keyboard.held_extended = extended;
  Keyboard.next_repeat = Now() + TypematicDelay;
}

void Release(uint8_t scan, bool extended) {
  SendKey(scan, extended, true);
  if (Keyboard.held_scan == scan && Keyboard.held_extended == extended) {
    Keyboard.held_scan = 0;
    Keyboard.next_repeat = NoEvent;
  }
}

uint8_t In() {
  return Keyboard.latch;
}

void Out(uint8_t value) {
  if (value == ResetCommand) {
    // The keyboard drops what it had queued, stops repeating, acknowledges and runs its test.
    Keyboard.pending_count = 0;
    Keyboard.held_scan = 0;
    Keyboard.next_repeat = NoEvent;
    Keyboard.next_delivery = NoEvent;
    Latch(Acknowledge, Now());
    Send(SelfTestPassed);
    return;
  }
  Latch(Acknowledge, Now());
}

void Flush() {
  Keyboard.head = Keyboard.tail = 0;
}

int TypeAheadCount() {
  return (Keyboard.tail - Keyboard.head + TypeAheadSlots) % TypeAheadSlots;
}

bool ReadTypeAhead(uint16_t* word) {
  if (Keyboard.head == Keyboard.tail) return false;
  *word = Keyboard.type_ahead[Keyboard.head];
  Keyboard.head = (Keyboard.head + 1) % TypeAheadSlots;
  return true;
}

Ns NextEvent() {
  return std::min(Keyboard.next_delivery, Keyboard.next_repeat);
}

void RunEvent(Ns now) {
  if (Keyboard.next_repeat <= now && Keyboard.next_repeat <= Keyboard.next_delivery) {
    Keyboard.next_repeat = now + TypematicPeriod;
    SendKey(Keyboard.held_scan, Keyboard.held_extended, false);
    return;
  }
  if (Keyboard.next_delivery <= now && Keyboard.pending_count > 0) {
    uint8_t byte = Keyboard.pending[0];
    std::copy(Keyboard.pending + 1, Keyboard.pending + Keyboard.pending_count, Keyboard.pending);
    --Keyboard.pending_count;
    Latch(byte, now);
    Handle(byte);
    Keyboard.next_delivery = Keyboard.pending_count > 0 ? now + ByteGap : NoEvent;
  } else if (Keyboard.next_delivery <= now) {
    Keyboard.next_delivery = NoEvent;
  }
}

}  // namespace pc::keyboard
