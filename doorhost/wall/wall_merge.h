// Merging what other boards posted: the InterBBS area's new posts become wall lines, one line a
// post, oldest first. The area is read with no lock of ours held (a tosser may keep its base
// locked a while); what was read goes onto the wall and into the record under the same lock as
// a visit's store, so that a visit storing at the same moment is rebased onto the merged wall
// and no line is lost. A post whose MSGID was taken before (our own posts coming back, a post
// that came twice) is skipped; the area's read position is kept in the record, so each data
// directory reads each post once.
#pragma once

#include <cstddef>

#include "doorhost/wall/ftn/interbbs.h"

namespace wall_merge {

constexpr size_t message_limit = 8192;
constexpr int default_line_length = 79;

struct Result {
  int posts = 0;       // new posts taken
  int lines = 0;       // wall lines they gave
  int duplicates = 0;  // posts skipped as seen before
  int problems = 0;    // bad messages skipped
};
constexpr int posts_per_pass = 64;  // read, then put on the wall, so many at a time

// Called with each bad message that was skipped ("FILE: reason").
using ProblemSink = void (*)(const char* message, void* context);

// The door's line length from its settings file ("l", 1 to 79; 79 when not given).
int line_length_of(const char* settings_file);

// Merges the area of `link` into the wall of `data_dir`; the record must be open. False with
// `error` when nothing could be merged (the area cannot be read, the wall or the record cannot
// be written); then the wall, the record and the read position stay as they were.
bool merge(const interbbs::Link& link, const char* data_dir, int line_length, Result& result,
           ProblemSink on_problem, void* context, char* error, size_t error_size);

// The address as FTN text, "zone:net/node" with ".point" when there is one.
void address_text(const interbbs::FtnAddress& address, char* out, size_t out_size);

}  // namespace wall_merge
