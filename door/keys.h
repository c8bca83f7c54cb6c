// Reading the caller's keys without ever waiting: characters polled from the host, ANSI cursor
// sequences decoded into PC key codes, and PC extended keys caught by the installed hook.
#pragma once

#include <cstdint>

namespace door {

constexpr int16_t KEY_UP = 0x4800;
constexpr int16_t KEY_DOWN = 0x5000;
constexpr int16_t KEY_LEFT = 0x4B00;
constexpr int16_t KEY_RIGHT = 0x4D00;
constexpr int16_t KEY_HOME = 0x4700;
constexpr int16_t KEY_END = 0x4F00;
constexpr int16_t KEY_F1 = 0x3B00;
constexpr int16_t KEY_ENTER = 13;
constexpr int16_t KEY_ESC = 27;

constexpr int escape_wait_polls = 1000;

// One-place queue between key_hook and read_key; a newer key replaces an unread one.
struct PendingKey {
  bool waiting = false;
  int16_t code = 0;
};

extern PendingKey pending_key;

int16_t key_hook(int16_t key_code);
int16_t read_key();
int16_t read_nav_key();

}  // namespace door
