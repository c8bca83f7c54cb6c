// Loads a door plug-in (an ELF shared object) with dlopen, checks that it exports the slot
// table, the variable table and the entry, and unloads it again. Each visit loads it afresh,
// so the door's records start from their initial values.
#pragma once

#include <cstddef>

#include "door/host/host_slots.h"

namespace plugin_loader {

struct Plugin {
  void* handle = nullptr;
  host_op* slots = nullptr;  // host_slot_count entries
  void** vars = nullptr;     // host_var_count entries
  pex_entry_fn entry = nullptr;
};

// Opens the plug-in at `path`. On failure returns false and leaves a message in `error`.
bool load(const char* path, Plugin& plugin, char* error, size_t error_size);

// Closes the plug-in; `plugin` is empty afterwards.
void unload(Plugin& plugin);

// The first slot of host_slots_used that `slots` leaves empty, or -1 when all are filled.
int first_empty_slot(const host_op* slots);

}  // namespace plugin_loader
