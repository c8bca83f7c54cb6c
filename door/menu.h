// The three-item menu after the wall: add a line, flash the credits, leave.
#pragma once

#include <cstdint>

namespace door {

constexpr int16_t input_row = 23;
constexpr int16_t credits_column = 20;
constexpr const char* credits_line = "SCRiBBLEZ v1.0 CODED BY !ZORBLAX!^ZVK";

struct MenuState {
  int16_t selected_item = 1;  // 1, 2 or 3
  bool line_added = false;    // one new line per visit
};

extern MenuState menu_state;

void draw_menu_item(int16_t item);
void run_menu();
void enter_new_line();
void flash_credits();

}  // namespace door
