// The InterBBS tools: the import (one merge, a line on standard output saying what came in, each
// skipped message on standard error with its file and reason) and the sender of queued posts.

#include "doorhost/wall/interbbs_tool.h"

#include <signal.h>

#include <cstdio>

#include "doorhost/wall/wall_owner.h"
#include "doorhost/wall/wall_visit.h"

namespace interbbs_tool {
namespace {

void tell_problem(const char* message, void*) {
  std::fprintf(stderr, "doorhost: InterBBS: skipped a message: %s\n", message);
}

}  // namespace

int import() {
  static char error[wall_merge::message_limit];
  wall_merge::Result result;
  if (!wall_visit::merge_now(result, tell_problem, nullptr, error, sizeof error)) {
    std::fprintf(stderr, "doorhost: InterBBS import: %s\n", error);
    return 1;
  }
  const interbbs::Link* link = wall_visit::link();
  std::printf("merged %d line%s from %d new post%s of %s (%d seen before, %d bad skipped)\n",
              result.lines, result.lines == 1 ? "" : "s", result.posts,
              result.posts == 1 ? "" : "s", link->area, result.duplicates, result.problems);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int send(const char* link_file, interbbs::LogSink log) {
  // A file size limit fails the write (and the post is put back), instead of killing the
  // sender in the middle of it.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  static interbbs::Link link;
  static char error[wall_merge::message_limit];
  if (!interbbs::read_link(link_file, link, error, sizeof error)) {
    std::fprintf(stderr, "doorhost: InterBBS send: %s\n", error);
    return 1;
  }
  // Run by root on an area another user keeps, it writes as that user, so that the queue and
  // the packets stay the mailer's and the service's.
  char folder[interbbs::path_limit];
  interbbs::watch_path(link, folder, sizeof folder);
  if (!wall_owner::act_as_owner(folder, "interbbs send", error, sizeof error)) {
    std::fprintf(stderr, "doorhost: InterBBS send: %s\n", error);
    return 1;
  }
  interbbs::SendResult result;
  bool ok = interbbs::send_queued(link, result, log, nullptr);
  if (result.busy)
    std::printf("another sender is at work on %s; it sends what is queued\n", link.area);
  else
    std::printf("sent %d post%s, %d waiting\n", result.sent, result.sent == 1 ? "" : "s",
                result.waiting);
  return ok && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace interbbs_tool
