// The door's output layer: colours by PC colour number, cursor placement, screen clear and the
// wipe that ends a visit, all sent as ANSI sequences through host_printf. It keeps no state.
#pragma once

#include <cstdint>

namespace door {

constexpr int16_t last_column = 79;
constexpr int16_t last_row = 24;
constexpr uint32_t wipe_pause_ms = 70;
constexpr int wipe_steps = 24;

void set_fg(int16_t colour);
void set_bg(int16_t colour);
void goto_xy(int16_t column, int16_t row);
void clear_screen();
void leave_wipe();

}  // namespace door
