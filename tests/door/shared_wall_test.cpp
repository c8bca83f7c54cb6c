// The shared wall under visits that add at the same moment: each visit is a forked process of
// the recording host with the real plug-in, and each one reports the wall as it stored it. From
// those reports the order of storing is rebuilt; the file must end as the ten newest lines of
// that order, and every stored wall must be a window of it, so no line was ever lost.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "doorhost/wall/wall_lock.h"
#include "tests/door/fixture.h"

namespace door_test {
namespace {

constexpr int visits = 30;
constexpr int wait_limit_ms = 120000;  // generous: other builds share the machine

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return {};  // a torn line
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class DoorSharedWall : public DoorTest {
 protected:
  // Runs one visit that adds `line` in a child process; when `together` is set it says so on
  // `arrived` at the line input and waits there until the other end of `go` is closed. The
  // wall it stored goes to `report`.
  pid_t start_visit(const std::string& line, bool together, int arrived, const int go[2],
                    const std::string& report) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(go[1]);
    test_host::Visit v = visit();
    v.settings_dir = report + ".settings";  // each visit writes its own settings file
    v.keys = keys({enter, leave_from_item1});
    v.lines = {line};
    if (together) {
      v.on_input = [&] {
        char byte = 1;
        if (write(arrived, &byte, 1) != 1) _exit(3);
        while (read(go[0], &byte, 1) > 0) {
        }
      };
    }
    test_host::run_visit(v);
    if (!wall_lock::stored_any()) _exit(4);
    std::string stored;
    for (const char* text : wall_lock::last_stored().lines) stored += std::string(text) + "\r\n";
    write_file(report, stored);
    _exit(0);
  }
};

TEST_F(DoorSharedWall, ThirtyVisitsAddingAtOnceLeaveTheTenNewestInTheOrderOfStoring) {
  std::vector<std::string> old_wall;
  std::string old_file;
  for (int n = 1; n <= 10; ++n) {
    old_wall.push_back("old line " + std::to_string(n));
    old_file += old_wall.back() + "\r\n";
  }
  // Together: every visit has read the old wall before any of them stores. Free: as they come.
  for (bool together : {true, false}) {
    write_file(data_file(), old_file);
    int arrived[2], go[2];
    ASSERT_EQ(pipe(arrived), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    std::vector<std::string> lines, reports;
    for (int k = 0; k < visits; ++k) {
      lines.push_back("visit " + std::to_string(k) + " was here");
      reports.push_back(dir_ + "/report-" + std::to_string(k));
      std::filesystem::create_directory(reports.back() + ".settings");
      pid_t pid = start_visit(lines.back(), together, arrived[1], go, reports.back());
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    close(arrived[1]);
    close(go[0]);
    if (together) {
      int count = 0;
      char byte;
      pollfd waiting{arrived[0], POLLIN, 0};
      while (count < visits && poll(&waiting, 1, wait_limit_ms) > 0 &&
             read(arrived[0], &byte, 1) == 1)
        ++count;
      EXPECT_EQ(count, visits) << "every visit reached its line input";
    }
    close(go[1]);
    close(arrived[0]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // Each report ends with its own line and names the line stored just before it.
    std::map<std::string, std::string> next_of;
    std::map<std::string, std::vector<std::string>> stored_by;
    for (int k = 0; k < visits; ++k) {
      std::vector<std::string> stored = split_lines(read_file(reports[k]));
      ASSERT_EQ(stored.size(), 10u) << lines[k];
      ASSERT_EQ(stored[9], lines[k]);
      EXPECT_TRUE(next_of.emplace(stored[8], lines[k]).second)
          << "two visits stored behind " << stored[8];
      stored_by[lines[k]] = stored;
    }
    std::vector<std::string> order = old_wall;
    for (auto at = next_of.find(order.back()); at != next_of.end(); at = next_of.find(order.back()))
      order.push_back(at->second);
    ASSERT_EQ(order.size(), 10u + visits) << "every line is in one order of storing";
    for (size_t i = 10; i < order.size(); ++i) {
      std::vector<std::string> window(order.begin() + i - 9, order.begin() + i + 1);
      EXPECT_EQ(stored_by[order[i]], window) << "the wall " << order[i] << " stored";
    }
    std::vector<std::string> newest(order.end() - 10, order.end());
    EXPECT_EQ(split_lines(read_file(data_file())), newest) << (together ? "together" : "free");
  }
}

}  // namespace
}  // namespace door_test
