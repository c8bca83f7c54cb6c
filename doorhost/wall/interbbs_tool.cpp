// The import tool: one merge, a line on standard output saying what came in, each skipped
// message on standard error with its file and reason.

#include "doorhost/wall/interbbs_tool.h"

#include <cstdio>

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

}  // namespace interbbs_tool
