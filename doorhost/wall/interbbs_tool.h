// `doorhost interbbs import`: merges what other boards posted into the wall once, for a
// mailer's after-toss hook or a timer, and prints what it merged.
#pragma once

namespace interbbs_tool {

// Runs the import with the link and data directory that visit::prepare_files() worked out;
// gives the exit code: 0 merged (perhaps nothing), 1 nothing could be merged.
int import();

}  // namespace interbbs_tool
