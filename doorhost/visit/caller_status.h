// Who a visit is for and what the door shows him (node, peer, user, door, terminal), and the
// keeper that publishes it while the visit runs. The server's status files are one keeper; a
// visit without a keeper tells nobody.
#pragma once

#include <cstddef>
#include <cstdint>

namespace caller_status {

constexpr size_t peer_limit = 64;
constexpr size_t door_limit = 33;
constexpr size_t user_limit = 41;
constexpr size_t terminal_limit = 41;

struct Status {
  int node = 0;  // 0: not known
  long pid = 0;
  int64_t since = 0;  // seconds since the epoch
  char peer[peer_limit] = {};
  char door[door_limit] = {};  // what the door announced
  char user[user_limit] = {};
  char terminal[terminal_limit] = {};
  int columns = 0;
  int rows = 0;
};

// Published at the start of a visit, updated when the door announces itself and when the
// terminal's size changes, withdrawn at the end (also from a crash handler, async-signal-safe).
struct Keeper {
  bool (*publish)(const char* run_dir, const Status& status, char* error, size_t error_size);
  void (*update_door)(const char* name);
  void (*update_terminal)(const char* type, int columns, int rows);
  void (*withdraw)();
  void (*withdraw_on_signal)();
};

}  // namespace caller_status
