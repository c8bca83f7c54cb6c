// One visit of the door for one caller, the same for every mode: the defaults and the checks
// before any caller comes (settings file, data directory, plug-in), then, per caller, the
// channel, the character set, the node status, the plug-in loaded afresh, the door's run and
// the end, early or not, with an exit status that says how the visit ended.
#pragma once

#include <cstddef>

#include "doorhost/channels/channel.h"
#include "doorhost/options.h"
#include "doorhost/session/session.h"
#include "doorhost/visit/caller_status.h"

namespace visit {

// Exit statuses of a visit (a bad command line is 2). An ending signal ends the process by
// that signal, after the visit cleaned up.
constexpr int exit_left = 0;
constexpr int exit_failed = 1;
constexpr int exit_hung_up = 3;
constexpr int exit_idle = 4;
constexpr int exit_time_up = 5;
constexpr int exit_closed_early = 6;  // the caller went away before he sent a byte

struct Caller {
  const channel::Kind* channel = nullptr;
  channel::Start start;
  options::Charset charset = options::Charset::cp437;  // automatic: the channel decides
  session::Limits limits;
  const caller_status::Keeper* status_keeper = nullptr;  // none: the status is not published
  const char* run_dir = "";
  caller_status::Status status;  // node, peer and user; pid and since are filled in
  bool quiet_hang_up = true;     // a local terminal that goes away is worth a message
  bool log_visit = false;        // a line to the log when the visit starts and when it ends
  bool test_terminal = true;     // automatic charset: ask the caller's terminal (not this one's)
};

// Works out the door, the settings and the data directory from the options and checks them,
// and that the plug-in loads and offers what the host fills; warns of settings the door will
// use badly. False with a message.
bool prepare(char* error, size_t error_size);

// The same without the plug-in: the settings, the data directory, the wall's record and the
// InterBBS link, for the tools that serve no caller.
bool prepare_files(char* error, size_t error_size);

// Only works out the three paths, from the options or their defaults; touches nothing.
bool work_out_paths(char* error, size_t error_size);

// Whether the door can name its file in the data directory that work_out_paths() found (its
// trailing slashes go); false with a message.
bool data_dir_name_ok(char* error, size_t error_size);

// Whether the plug-in that work_out_paths() found loads and offers what the host fills.
bool check_door(char* error, size_t error_size);

// The plug-in, the settings file and the data directory that were worked out (by
// work_out_paths, prepare or prepare_files).
const char* door_path();
const char* settings_path();
// Visits from now on read the settings from `path` (a server's checked copy).
void use_settings(const char* path);
const char* data_dir();

// Runs one visit; gives its exit status (it may also end the process early, see above).
int run(const Caller& caller);

// Who the visit that runs is for: node, user and peer (pid, since and the rest as published).
// The user is as the BBS gave it: code page 437 from a drop file, as typed (most likely UTF-8)
// from --user; host_log::clean shows either in UTF-8.
const caller_status::Status& caller_status();

// How an exit status (from waitpid) reads in a log line.
const char* describe_exit(int status, bool shutting_down, char* out, size_t size);

}  // namespace visit
