// Who is online: each visit's process keeps a small status file, "node.<pid>", in the run
// directory (node, peer, since, what the door announced, user, terminal), and `doorhost who`
// reads them back. The file is replaced whole, so a reader never sees half of one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "doorhost/visit/caller_status.h"

namespace node_status {

constexpr size_t path_limit = 4096;
constexpr size_t peer_limit = caller_status::peer_limit;
constexpr size_t door_limit = caller_status::door_limit;
constexpr size_t user_limit = caller_status::user_limit;
constexpr size_t terminal_limit = caller_status::terminal_limit;
constexpr size_t file_limit = 2048;  // longer files are not status files
constexpr int list_limit = 1024;     // most status files one listing reads

using Status = caller_status::Status;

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

// The four above as the keeper a visit calls.
extern const caller_status::Keeper keeper;

// Removes the file of a process that has ended (the server, for a node that crashed).
void withdraw_pid(const char* run_dir, long pid);

// What a listing could not read: status files this user may not open (another user's visits),
// and the run directory itself (its errno; 0 when it was read, or is not there at all, which
// means that no visit has run).
struct Unread {
  int files = 0;
  int directory_errno = 0;
};

// The status of every visit whose process is still alive, by node number; gives the count.
int read_all(const char* run_dir, Status* out, int limit, Unread* unread = nullptr);

}  // namespace node_status
