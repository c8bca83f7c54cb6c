// The telnet server's watch on the InterBBS area: a process of its own beside the node server
// that merges once at the start and again each time the tosser writes one of the area's files
// (inotify on the area's folder, its messages or its base's files), so the wall, /wall and its
// events show other boards' lines without any visit; after a merge it starts the sender of posts
// that still wait in the queue. It ends with the server.
#pragma once

#include <cstddef>

namespace wall_watch {

constexpr int settle_ms = 10;  // quiet after a change before the merge: a toss writes in bursts
constexpr int settle_limit_ms = 40;  // the merge comes at the latest this long after a change

// Where the watch's lines go (the server's log); null: standard error, stamped.
using LogLine = void (*)(const char* line);

// Starts the watch for the link of wall_visit::prepare(); false with a message when the area's
// folder cannot be watched.
bool start(LogLine log, char* error, size_t error_size);

}  // namespace wall_watch
