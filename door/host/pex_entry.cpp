// The plug-in's exported face: the two tables the host fills, the entry it calls, and the way
// an early end travels back to that entry without ever unwinding through the host.

#include <cstdint>

#include "door/door_main.h"
#include "door/host/host_calls.h"

extern "C" {
__attribute__((visibility("default"))) host_op host_slot_table[host_slot_count] = {};
__attribute__((visibility("default"))) void* host_var_table[host_var_count] = {};
__attribute__((visibility("default"))) int16_t pex_main(int16_t argc, char** argv);
}

namespace door {
namespace {
struct leave_request {};
}  // namespace

void leave_to_host() {
  throw leave_request{};
}

}  // namespace door

int16_t pex_main(int16_t argc, char** argv) {
  static char no_source[] = "";
  char* fallback[] = {no_source, nullptr};
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) argv = fallback, argc = 1;
  try {
    door::door_main(argc, argv);
  } catch (const door::leave_request&) {
  }
  return 0;
}
