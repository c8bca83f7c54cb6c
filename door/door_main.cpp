// One visit from host to host: the start-up test on the caller's flags, the settings, the
// wall loaded and shown, then the menu until the caller leaves.

#include "door/door_main.h"

#include <cstring>

#include "door/ansi.h"
#include "door/host/host_calls.h"
#include "door/keys.h"
#include "door/menu.h"
#include "door/settings.h"
#include "door/store.h"
#include "door/wall.h"

namespace door {
namespace {

constexpr uint32_t door_access_flag = 2;

uint32_t caller_flags() {
  const uint8_t* user = host_user();
  if (user == nullptr) return 0;
  uint32_t flags = 0;
  std::memcpy(&flags, user + host_user_flags_offset, sizeof flags);
  return flags;
}

}  // namespace

void start_up() {
  host_install_handler(host_handler_keyboard, key_hook, &pending_key);
  if ((caller_flags() & door_access_flag) == 0) leave_to_host();
  clear_screen();
}

int16_t door_main(int16_t /*argc*/, char** argv) {
  start_up();
  read_settings(argv[0]);
  load_wall(door_settings.l);
  show_wall();
  run_menu();
  return 0;
}

}  // namespace door
