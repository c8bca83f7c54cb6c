// How a node's exit status reads in the server's log: each way a visit ends, and the signals.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "doorhost/visit/visit.h"

namespace {

int exited(int code) {
  return code << 8;  // as waitpid reports a normal exit
}

TEST(DoorhostExitStatus, EachEndReadsPlainlyInTheLog) {
  struct Case {
    int status;
    bool shutting_down;
    const char* reads;
  };
  const Case cases[] = {
      {exited(visit::exit_left), false, "left the door"},
      {exited(visit::exit_hung_up), false, "hung up"},
      {exited(visit::exit_idle), false, "idle time-out"},
      {exited(visit::exit_time_up), false, "time up"},
      {exited(visit::exit_closed_early), false, "closed before the visit began"},
      {exited(visit::exit_failed), false, "failed (exit status 1)"},
      {SIGHUP, false, "hung up (SIGHUP)"},
      {SIGTERM, true, "ended by the server's shutdown"},
      {SIGTERM, false, "ended by signal 15 (Terminated)"},
      {SIGKILL, true, "ended by signal 9 (Killed)"},
  };
  for (const Case& c : cases) {
    char out[96];
    EXPECT_EQ(std::string(visit::describe_exit(c.status, c.shutting_down, out, sizeof out)),
              c.reads);
  }
}

}  // namespace
