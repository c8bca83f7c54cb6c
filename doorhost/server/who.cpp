// The table: node, peer, since (local time), what the door announced, the user and terminal.

#include "doorhost/server/who.h"

#include <cstring>
#include <ctime>

#include "doorhost/server/node_status.h"
#include "doorhost/visit/host_log.h"

namespace who {
namespace {

node_status::Status listing[node_status::list_limit];

// Status files that this user may not read are visits too: saying "no nodes online" then would
// be false. The sysop is told to ask as the visits' user instead, and the status is 1.
int unreadable(const char* run_dir, const node_status::Unread& unread) {
  if (unread.directory_errno != 0) {
    std::fprintf(stderr,
                 "doorhost: cannot read the run directory %s: %s; run who as the user the visits "
                 "run as (sudo doorhost who --run-dir %s)\n",
                 run_dir, std::strerror(unread.directory_errno), run_dir);
  } else {
    std::fprintf(stderr,
                 "doorhost: %d status file%s in %s cannot be read by this user; run who as the "
                 "user the visits run as (sudo doorhost who --run-dir %s)\n",
                 unread.files, unread.files == 1 ? "" : "s", run_dir, run_dir);
  }
  return 1;
}

}  // namespace

int list(const char* run_dir, std::FILE* out) {
  node_status::Unread unread;
  int count = node_status::read_all(run_dir, listing, node_status::list_limit, &unread);
  bool complete = unread.files == 0 && unread.directory_errno == 0;
  if (count == 0) {
    if (!complete) return unreadable(run_dir, unread);
    std::fprintf(out, "no nodes online\n");
    return 0;
  }
  std::fprintf(out, "%-5s %-24s %-19s %-10s %-16s %s\n", "node", "peer", "since", "door", "user",
               "terminal");
  for (int i = 0; i < count; ++i) {
    const node_status::Status& s = listing[i];
    char node[16], since[32], terminal[node_status::terminal_limit + 16];
    if (s.node > 0) {
      std::snprintf(node, sizeof node, "%d", s.node);
    } else {
      std::snprintf(node, sizeof node, "-");
    }
    std::time_t when = static_cast<std::time_t>(s.since);
    std::tm parts{};
    localtime_r(&when, &parts);
    std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", &parts);
    if (s.columns > 0 && s.rows > 0) {
      std::snprintf(terminal, sizeof terminal, "%s %dx%d", s.terminal[0] ? s.terminal : "?",
                    s.columns, s.rows);
    } else {
      std::snprintf(terminal, sizeof terminal, "%s", s.terminal[0] ? s.terminal : "-");
    }
    // A name from a drop file is code page 437, one from --user most likely UTF-8: both are
    // shown in UTF-8, with any control byte made harmless.
    char user[4 * node_status::user_limit];
    host_log::clean(s.user, user, sizeof user);
    std::fprintf(out, "%-5s %-24s %-19s %-10s %-16s %s\n", node, s.peer[0] ? s.peer : "-", since,
                 s.door[0] ? s.door : "-", user[0] ? user : "-", terminal);
  }
  return complete ? 0 : unreadable(run_dir, unread);
}

}  // namespace who
