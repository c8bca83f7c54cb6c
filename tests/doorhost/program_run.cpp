// fork and execv with a pipe for both output streams; the child changes only its own
// environment.

#include "tests/doorhost/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace program_run {

Result run(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment) {
  Result result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.out = "cannot make a pipe";
    return result;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(out[1], STDERR_FILENO) < 0)
      _exit(127);
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    result.out = "cannot fork";
    return result;
  }
  char bytes[512];
  ssize_t got;
  while ((got = read(out[0], bytes, sizeof bytes)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(bytes, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace program_run
