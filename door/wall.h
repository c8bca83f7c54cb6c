// The wall display: the ten lines revealed in place, bottom line first, each printed in dark
// grey, light grey, white and then its own colour.
#pragma once

#include <cstdint>

namespace door {

constexpr const char* door_name = "ZVK!LINE";
constexpr uint32_t reveal_pause = 90;

struct WallState {
  bool shown = false;  // the wall has been revealed once this visit
};

extern WallState wall_state;

void show_wall();
void reveal_wall();

}  // namespace door
