// The door's entry and the flow of one visit: start-up test, settings, store, wall, menu.
#pragma once

#include <cstdint>

namespace door {

int16_t door_main(int16_t argc, char** argv);
void start_up();

}  // namespace door
