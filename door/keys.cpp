// Key decoding: the hook for PC extended keys, the escape-sequence reader and the folding of
// sequence letters into arrows for the menu.

#include "door/keys.h"

#include "door/host/host_calls.h"

namespace door {

PendingKey pending_key;

namespace {

int16_t as_key(uint8_t character) {
  return static_cast<int8_t>(character);
}

int16_t take_pending() {
  if (!pending_key.waiting) return 0;
  pending_key.waiting = false;
  return pending_key.code;
}

int16_t sequence_key(uint8_t final) {
  switch (final) {
    case 'A':
      return KEY_UP;
    case 'B':
      return KEY_DOWN;
    case 'C':
      return KEY_RIGHT;
    case 'D':
      return KEY_LEFT;
    case 'H':
      return KEY_HOME;
    case 'K':
      return KEY_END;
    default:
      return as_key(final);
  }
}

}  // namespace

int16_t key_hook(int16_t key_code) {
  switch (key_code) {
    case KEY_F1:
    case KEY_HOME:
    case KEY_UP:
    case KEY_LEFT:
    case KEY_RIGHT:
    case KEY_END:
    case KEY_DOWN:
      pending_key.code = key_code;
      pending_key.waiting = true;
      return 1;
    default:
      return 0;
  }
}

int16_t read_key() {
  uint8_t c = host_poll_key();
  if (c == 0) return take_pending();
  if (c != KEY_ESC) return as_key(c);
  uint8_t next = 0;
  for (int i = 0; i < escape_wait_polls && next == 0; ++i) next = host_poll_key();
  if (next == 0) return KEY_ESC;
  if (next != '[') return as_key(next);
  uint8_t final = host_poll_key();
  if (final == 0) return take_pending();
  return sequence_key(final);
}

int16_t read_nav_key() {
  int16_t key = read_key();
  switch (key) {
    case 'A':
    case 'H':
      return KEY_UP;
    case 'B':
    case 'P':
      return KEY_DOWN;
    case 'C':
    case 'M':
      return KEY_RIGHT;
    case 'D':
    case 'K':
      return KEY_LEFT;
    default:
      return key;
  }
}

}  // namespace door
