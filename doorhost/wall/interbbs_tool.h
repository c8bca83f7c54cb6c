// `doorhost interbbs import`: merges what other boards posted into the wall once, for a
// mailer's after-toss hook or a timer, and prints what it merged. `doorhost interbbs send`:
// writes this board's queued posts out (what a visit starts by itself), and prints what it sent.
#pragma once

#include "doorhost/wall/ftn/interbbs.h"

namespace interbbs_tool {

// Runs the import with the link and data directory that visit::prepare_files() worked out;
// gives the exit code: 0 merged (perhaps nothing), 1 nothing could be merged.
int import();

// Sends what waits in the queue of the link `link_file`, each failure a line to `log`; gives
// the exit code: 0 all sent (or another sender at work takes them), 1 posts still wait or a
// failure was logged.
int send(const char* link_file, interbbs::LogSink log);

}  // namespace interbbs_tool
