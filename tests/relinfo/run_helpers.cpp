// The relinfo runner for tests: fork and exec with the output in files, so nothing is lost;
// the frame log reader.
#include "run_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace relinfo_test {

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + name;
}

bool OnPath(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RunResult RunRelinfo(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return RunCommand({RELINFO_PATH}, args, env);
}

RunResult RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  static int runs = 0;
  std::string tag = std::to_string(getpid()) + "-" + std::to_string(++runs);
  std::string out_path = TempPath("relinfo-" + tag + ".out");
  std::string err_path = TempPath("relinfo-" + tag + ".err");
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& c : command) argv.push_back(const_cast<char*>(c.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  RunResult r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return r;
}

std::string WalkScript(int seconds) {
  std::string script = "4000ms";
  int at = 4;
  for (; at + 10 < seconds; at += 10)
    script += " Down:600ms 400ms PgDn 1000ms PgDn 1000ms End 3000ms Up:600ms 400ms Home 3000ms";
  return script + " " + std::to_string((seconds - at) * 1000) + "ms Esc";
}

std::vector<LogLine> ParseLog(const std::string& text, std::string* header) {
  std::istringstream in(text);
  std::getline(in, *header);
  std::vector<LogLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LogLine l;
    fields >> l.number >> l.t_us >> l.start >> l.preset >> l.split >> l.crc;
    EXPECT_TRUE(fields.eof() && !fields.fail()) << line;
    lines.push_back(l);
  }
  return lines;
}

std::vector<unsigned> BounceSplits() {
  std::vector<unsigned> splits;
  uint16_t height = 0;
  int16_t speed = 1;
  while (height < 800) {
    splits.push_back(400u - height);
    height = static_cast<uint16_t>(height + speed);
    speed = static_cast<int16_t>(speed + 1);
    if (height > 400) {
      speed = static_cast<int16_t>(10 - speed);
      height = 400;
    }
    if (height > 380 && speed == 0) height = 800;
  }
  return splits;
}

}  // namespace relinfo_test
