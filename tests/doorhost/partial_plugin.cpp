// Plug-ins that lack part of what a door exports, built twice: without the tables and without
// the entry. doorhost must refuse both with a message before any visit starts.

#include <cstdint>

#include "door/host/host_slots.h"

extern "C" {
#ifndef WITHOUT_TABLES
__attribute__((visibility("default"))) host_op host_slot_table[host_slot_count] = {};
__attribute__((visibility("default"))) void* host_var_table[host_var_count] = {};
#endif
#ifndef WITHOUT_ENTRY
__attribute__((visibility("default"))) int16_t pex_main(int16_t, char**) {
  return 0;
}
#endif
}
