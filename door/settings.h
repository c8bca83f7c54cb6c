// The door's fourteen settings, read once at entry through the host and never changed.
#pragma once

#include <cstdint>

namespace door {

constexpr int number_read_limit = 5;
constexpr int label_read_limit = 25;
constexpr int label_size = 30;
constexpr int number_buffer_size = 8;
constexpr int max_line_length = 79;  // a stored line and entry_buffer hold 79 characters

struct DoorSettings {
  int16_t x = 0;       // column of the wall's left edge and of the input
  int16_t y = 0;       // row of wall line 1
  int16_t c = 0;       // final colour of the wall lines and of the input
  int16_t l = 0;       // line length, held to 0..79
  uint8_t center = 0;  // 1: lines centred in a field of width l from column x
  int16_t m_x = 0;     // column of the menu items
  int16_t m_y = 0;     // row of menu item 1
  char m_1[label_size] = {};
  char m_2[label_size] = {};
  char m_3[label_size] = {};
  int16_t m_tc = 0;  // selected item: foreground, background
  int16_t m_tb = 0;
  int16_t m_nc = 0;  // other items: foreground, background
  int16_t m_nb = 0;
};

extern DoorSettings door_settings;

void read_settings(const char* settings_source);

}  // namespace door
