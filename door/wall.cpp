// Announcing the door and revealing the wall lines from line 10 up to line 1. Every showing
// after the first blanks each line's field before its reveal, so that a shorter line leaves
// nothing of the longer one that stood there before.

#include "door/wall.h"

#include "door/ansi.h"
#include "door/host/host_calls.h"
#include "door/settings.h"
#include "door/store.h"

namespace door {

WallState wall_state;

namespace {

constexpr int16_t screen_columns = 80;

int16_t line_column(const char* text) {
  const DoorSettings& s = door_settings;
  if (s.center == 0) return s.x;
  int16_t t = host_strlen(text);
  return static_cast<int16_t>(s.x + s.l / 2 - t / 2);
}

// Spaces over the field of width l from column x on the line's row, in the screen's black
// background. The field is cut at the right edge so that it never wraps onto the row below,
// and a row that goto_xy does not reach is left alone.
void blank_field(int16_t row) {
  const DoorSettings& s = door_settings;
  if (s.x > last_column || row > last_row) return;
  int16_t first = s.x < 1 ? int16_t{1} : s.x;
  int16_t width = s.l;
  if (width > screen_columns - first + 1) width = static_cast<int16_t>(screen_columns - first + 1);
  if (width <= 0) return;
  char spaces[slot_size] = {};
  for (int16_t i = 0; i < width; ++i) spaces[i] = ' ';
  goto_xy(s.x, row);
  set_bg(0);
  host_printf("%s", spaces);
}

}  // namespace

void show_wall() {
  host_announce(door_name, "");
  reveal_wall();
}

void reveal_wall() {
  const int16_t reveal_colours[4] = {8, 7, 15, door_settings.c};
  for (int n = wall_size; n >= 1; --n) {
    const char* text = wall_line(n);
    int16_t row = static_cast<int16_t>(door_settings.y + n - 1);
    if (wall_state.shown) blank_field(row);
    for (int16_t colour : reveal_colours) {
      goto_xy(line_column(text), row);
      set_fg(colour);
      host_printf("%s", text);
      host_delay(reveal_pause);
    }
  }
  wall_state.shown = true;
}

}  // namespace door
