// The menu loop and its two actions: the animated input frame that takes one new line, and the
// flash of the credits line.

#include "door/menu.h"

#include "door/ansi.h"
#include "door/host/host_calls.h"
#include "door/keys.h"
#include "door/settings.h"
#include "door/store.h"
#include "door/wall.h"

namespace door {

MenuState menu_state;

namespace {

constexpr uint32_t frame_pause_ms = 150;
constexpr uint32_t credits_pause_ms = 190;
constexpr int quote = 34;

const char* item_label(int16_t item) {
  return item == 1 ? door_settings.m_1 : item == 2 ? door_settings.m_2 : door_settings.m_3;
}

void draw_menu() {
  for (int16_t item = 1; item <= 3; ++item) draw_menu_item(item);
  set_bg(0);
}

enum menu_action { menu_moved, menu_add_line, menu_credits, menu_leave };

// Polls until a key acts: Up and Down move the selection (wrapping), Enter chooses. Every other
// key, and Enter on item 1 once a line was added, is ignored without a sign.
menu_action await_menu_action() {
  for (;;) {
    int16_t key = read_nav_key();
    if (key == KEY_UP) {
      menu_state.selected_item = menu_state.selected_item == 1 ? 3 : menu_state.selected_item - 1;
      return menu_moved;
    }
    if (key == KEY_DOWN) {
      menu_state.selected_item = menu_state.selected_item == 3 ? 1 : menu_state.selected_item + 1;
      return menu_moved;
    }
    if (key != KEY_ENTER) continue;
    if (menu_state.selected_item == 1 && !menu_state.line_added) return menu_add_line;
    if (menu_state.selected_item == 2) return menu_credits;
    if (menu_state.selected_item == 3) return menu_leave;
  }
}

}  // namespace

void draw_menu_item(int16_t item) {
  const DoorSettings& s = door_settings;
  goto_xy(s.m_x, static_cast<int16_t>(s.m_y + item - 1));
  if (item == menu_state.selected_item) {
    set_fg(s.m_tc);
    set_bg(s.m_tb);
  } else {
    set_fg(s.m_nc);
    set_bg(s.m_nb);
  }
  host_printf("%s", item_label(item));
}

void run_menu() {
  menu_state.selected_item = 1;
  for (;;) {
    draw_menu();
    switch (await_menu_action()) {
      case menu_moved:
        break;
      case menu_add_line:
        enter_new_line();
        show_wall();
        menu_state.selected_item = 1;
        break;
      case menu_credits:
        flash_credits();
        break;
      case menu_leave:
        leave_wipe();
        return;
    }
  }
}

void enter_new_line() {
  const DoorSettings& s = door_settings;
  const int16_t frame_colours[6] = {8, 7, 15, 11, 3, 8};
  for (int16_t colour : frame_colours) {
    host_delay(frame_pause_ms);
    set_fg(colour);
    goto_xy(static_cast<int16_t>(s.x - 3), input_row);
    host_printf("\xFE[%c", quote);
    goto_xy(static_cast<int16_t>(s.x + s.l), input_row);
    host_printf("%c]\xFE", quote);
    goto_xy(s.x, input_row);
  }
  set_fg(s.c);
  host_input(entry_buffer(), s.l, host_input_plain);
  if (host_strlen(entry_buffer()) != 0) {
    menu_state.line_added = true;
    add_wall_line();
  }
  goto_xy(1, input_row);
  host_clear_eol();
  goto_xy(1, 1);
}

void flash_credits() {
  const int16_t flash_colours[7] = {8, 2, 10, 14, 10, 2, 8};
  for (int16_t colour : flash_colours) {
    goto_xy(credits_column, input_row);
    set_fg(colour);
    host_delay(credits_pause_ms);
    host_printf(credits_line);
  }
  host_delay(credits_pause_ms);
  goto_xy(1, input_row);
  host_clear_eol();
}

}  // namespace door
