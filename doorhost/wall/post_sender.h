// Starting the sender of an InterBBS area's queued posts (`doorhost interbbs send`) so that no
// caller waits for it: a process of its own session, detached from the visit, holding none of
// the visit's descriptors (the caller's socket closes when the visit ends), its output to the
// log the visit was given.
#pragma once

#include <cstddef>

namespace post_sender {

// How senders are started from this process: the program (doorhost itself), the --log value
// to pass on (empty: none), and whether this process serves callers under the telnet server,
// whose standard error (the server's log) the sender may keep; a single visit's standard error
// is kept only when it is a terminal or a file, never a pipe or socket its BBS waits on.
void configure(const char* program, const char* log, bool serving);

// Starts the sender for the link file `link_file` and returns at once. False with a message
// when it could not be started (the posts stay queued).
bool start(const char* link_file, char* error, size_t error_size);

}  // namespace post_sender
