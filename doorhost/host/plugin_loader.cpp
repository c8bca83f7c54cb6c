// Plug-in loading: dlopen, the three exported symbols, dlclose.

#include "doorhost/host/plugin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

namespace plugin_loader {

bool load(const char* path, Plugin& plugin, char* error, size_t error_size) {
  plugin = Plugin{};
  struct stat info {};
  if (stat(path, &info) != 0) {
    std::snprintf(error, error_size, "door plug-in not found: %s", path);
    return false;
  }
  // dlopen needs a slash to take the name as a path rather than a library to search for.
  char opened[4096];
  std::snprintf(opened, sizeof opened, "%s%s", path[0] == '/' || path[0] == '.' ? "" : "./", path);
  void* handle = dlopen(opened, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::snprintf(error, error_size, "cannot load door plug-in %s: %s", path, dlerror());
    return false;
  }
  auto* slots = static_cast<host_op*>(dlsym(handle, pex_slot_table_symbol));
  auto* vars = static_cast<void**>(dlsym(handle, pex_var_table_symbol));
  void* entry = dlsym(handle, pex_entry_symbol);
  if (slots == nullptr || vars == nullptr || entry == nullptr) {
    std::snprintf(error, error_size, "%s is not a door plug-in: it lacks %s", path,
                  slots == nullptr  ? pex_slot_table_symbol
                  : vars == nullptr ? pex_var_table_symbol
                                    : pex_entry_symbol);
    dlclose(handle);
    return false;
  }
  plugin.handle = handle;
  plugin.slots = slots;
  plugin.vars = vars;
  plugin.entry = reinterpret_cast<pex_entry_fn>(entry);
  return true;
}

void unload(Plugin& plugin) {
  if (plugin.handle != nullptr) dlclose(plugin.handle);
  plugin = Plugin{};
}

int first_empty_slot(const host_op* slots) {
  for (int slot : host_slots_used) {
    if (slots[slot] == nullptr) return slot;
  }
  return -1;
}

}  // namespace plugin_loader
