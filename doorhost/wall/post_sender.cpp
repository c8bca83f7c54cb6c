// The sender started twice removed (fork, setsid, fork), so that it belongs to no visit and is
// reaped by the system; its standard input and output are /dev/null and every other descriptor
// is closed before doorhost runs again as `interbbs send`.

#include "doorhost/wall/post_sender.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace post_sender {
namespace {

constexpr size_t path_limit = 4096;

struct Sender {
  char program[path_limit] = {};
  char log[path_limit] = {};
  bool serving = false;
};

Sender sender;

// Whether the sender may keep this process's standard error.
bool keeps_stderr() {
  if (sender.serving || isatty(2)) return true;
  struct stat info {};
  return fstat(2, &info) == 0 && S_ISREG(info.st_mode);
}

[[noreturn]] void become_sender(const char* link_file) {
  setsid();
  pid_t second = fork();
  if (second != 0) _exit(second < 0 ? 1 : 0);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    if (!keeps_stderr()) dup2(null, 2);
  }
  close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGCHLD, SIG_DFL);
  const char* argv[8] = {sender.program, "interbbs", "send", "--interbbs", link_file};
  int count = 5;
  if (sender.log[0] != '\0') {
    argv[count++] = "--log";
    argv[count++] = sender.log;
  }
  argv[count] = nullptr;
  execv(sender.program, const_cast<char* const*>(argv));
  _exit(127);
}

}  // namespace

void configure(const char* program, const char* log, bool serving) {
  std::snprintf(sender.program, sizeof sender.program, "%s", program);
  std::snprintf(sender.log, sizeof sender.log, "%s", log);
  sender.serving = serving;
}

bool start(const char* link_file, char* error, size_t error_size) {
  if (sender.program[0] == '\0') {
    std::snprintf(error, error_size, "no program to send the queued posts with");
    return false;
  }
  std::fflush(nullptr);
  pid_t first = fork();
  if (first < 0) {
    std::snprintf(error, error_size, "cannot start the sender of the queued posts: %s",
                  std::strerror(errno));
    return false;
  }
  if (first == 0) become_sender(link_file);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::snprintf(error, error_size, "cannot start the sender of the queued posts (fork failed)");
  return false;
}

}  // namespace post_sender
