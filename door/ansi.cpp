// ANSI colour, cursor and erase sequences, and the three leaving wipes.

#include "door/ansi.h"

#include "door/host/host_calls.h"

namespace door {
namespace {

const char* const fg_sequences[16] = {
    "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m", "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
};
const char* const bg_sequences[8] = {
    "\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m", "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m",
};

enum wipe_effect { wipe_top_down = 0, wipe_bottom_up = 1, wipe_scroll_out = 2 };

int second_of_minute() {
  int32_t now = host_time(nullptr);
  const host_tm* local = host_localtime(&now);
  return local != nullptr ? local->second : 0;
}

// The effect is the last of s draws modulo 3; at second 0 nothing is drawn and the top-down
// wipe runs.
int choose_wipe(int seconds) {
  int effect = wipe_top_down;
  for (int i = 0; i < seconds; ++i) effect = host_rand() % 3;
  return effect;
}

void clear_row(int16_t row) {
  goto_xy(1, row);
  host_clear_eol();
  host_delay(wipe_pause_ms);
}

}  // namespace

void set_fg(int16_t colour) {
  if (colour >= 0 && colour <= 15) host_printf(fg_sequences[colour]);
}

void set_bg(int16_t colour) {
  if (colour >= 0 && colour <= 7) host_printf(bg_sequences[colour]);
}

void goto_xy(int16_t column, int16_t row) {
  if (column > last_column || row > last_row) return;
  char sequence[32];
  host_sprintf(sequence, "\x1b[%d;%dH", int{row}, int{column});
  host_printf("%s", sequence);
}

void clear_screen() {
  host_printf("\x1b[40m\x1b[2J");
}

void leave_wipe() {
  int seconds = second_of_minute();
  set_bg(0);
  int effect = choose_wipe(seconds);
  switch (effect) {
    case wipe_top_down:
      for (int16_t row = 1; row <= wipe_steps; ++row) clear_row(row);
      break;
    case wipe_bottom_up:
      for (int16_t row = wipe_steps; row >= 1; --row) clear_row(row);
      break;
    default:
      goto_xy(1, last_row);
      for (int i = 0; i < wipe_steps; ++i) {
        host_printf("\n");
        host_delay(wipe_pause_ms);
      }
      break;
  }
}

}  // namespace door
