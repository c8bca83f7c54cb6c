// Who is online: each visit's process keeps a small status file, "node.<pid>", in the run
// directory (node, peer, since, what the door announced, user, terminal), and `doorhost who`
// reads them back. The file is replaced whole, so a reader never sees half of one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace node_status {

constexpr size_t path_limit = 4096;
constexpr size_t peer_limit = 64;
constexpr size_t door_limit = 33;
constexpr size_t user_limit = 41;
constexpr size_t terminal_limit = 41;
constexpr size_t file_limit = 2048;  // longer files are not status files
constexpr int list_limit = 1024;     // most status files one listing reads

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

// The run directory: `given`, else $XDG_RUNTIME_DIR/zvkline, else /tmp/zvkline-<uid>. False
// when the path does not fit.
bool run_dir_path(const char* given, char* out, size_t out_size);

// The run directory for a visit, which writes there: created with mode 0700 when missing and
// checked to be a directory of this user, not a link.
bool prepare_run_dir(const char* given, char* out, size_t out_size, char* error, size_t error_size);

// The text of a status file, and back. parse is strict about the numbers and lenient about
// unknown keys; false for anything that is not a status file.
size_t format(const Status& status, char* out, size_t size);
bool parse(const char* text, size_t length, Status& out);

// This process's status file: published at the start of a visit, updated when the door
// announces itself, withdrawn at the end (also from a crash handler, async-signal-safe).
bool publish(const char* run_dir, const Status& status, char* error, size_t error_size);
void update_door(const char* name);
void update_terminal(const char* type, int columns, int rows);
void withdraw();
void withdraw_on_signal();

// Removes the file of a process that has ended (the server, for a node that crashed).
void withdraw_pid(const char* run_dir, long pid);

// The status of every visit whose process is still alive, by node number; gives the count.
int read_all(const char* run_dir, Status* out, int limit);

}  // namespace node_status
