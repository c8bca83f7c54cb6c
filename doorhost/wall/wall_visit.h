// The wall's side of a visit: before the door reads the wall, what other boards posted is merged
// in (a base its tosser holds locked is waited for at most 2 s); when the door stores a line,
// the ten-line file is replaced first (under the lock, with the rebase), then the line goes into
// the record with the node and the caller, and with an InterBBS link its MSGID is kept and its
// post queued, for a sender that writes it off the caller's path. What fails after the file is
// written never takes the line off the wall; it is told as a problem after the visit.
#pragma once

#include <cstddef>

#include "doorhost/wall/ftn/interbbs.h"
#include "doorhost/wall/wall_merge.h"

namespace wall_visit {

constexpr size_t problem_limit = 2048;
constexpr int problems_kept = 4;

struct Caller {
  int node = -1;
  const char* peer = "";
  const char* alias = "";  // the caller's alias when the BBS told it, else empty
};

// Reads the link file (empty: no link) and opens the record of `data_dir` once to see that it
// can (a record that cannot serve is a warning on standard error; a damaged one is mended and
// told); false with a message for a link file that cannot serve. Done once before any caller comes,
// in the process that will serve callers or fork them.
bool prepare(const char* link_file, const char* data_dir, const char* settings_file, char* error,
             size_t error_size);

// The link that prepare() read, or nullptr.
const interbbs::Link* link();

// Merges the area now, outside any visit: opens the record, merges, closes it. For the import
// tool and the telnet server's watch; false with a message (also when there is no link).
bool merge_now(wall_merge::Result& result, wall_merge::ProblemSink on_problem, void* context,
               char* error, size_t error_size);

// For one visit in this process: installs the keeper of the door's files, opens the record and
// merges the area, and starts the sender when posts wait in the queue. A record or merge that
// fails becomes a problem; the visit goes on.
void start(const Caller& caller);

// Closes the record at the end of the visit, and tells on stderr what its opens did besides (a
// damaged record moved aside and made again, lines of the wall taken in), which is no failure.
void finish();

// The problems of this visit, oldest first ("" past the last).
int problem_count();
const char* problem(int index);

}  // namespace wall_visit
