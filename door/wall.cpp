// Announcing the door and revealing the wall lines from line 10 up to line 1.

#include "door/wall.h"

#include "door/ansi.h"
#include "door/host/host_calls.h"
#include "door/settings.h"
#include "door/store.h"

namespace door {
namespace {

int16_t line_column(const char* text) {
  const DoorSettings& s = door_settings;
  if (s.center == 0) return s.x;
  int16_t t = host_strlen(text);
  return static_cast<int16_t>(s.x + s.l / 2 - t / 2);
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
    for (int16_t colour : reveal_colours) {
      goto_xy(line_column(text), static_cast<int16_t>(door_settings.y + n - 1));
      set_fg(colour);
      host_printf("%s", text);
      host_delay(reveal_pause);
    }
  }
}

}  // namespace door
