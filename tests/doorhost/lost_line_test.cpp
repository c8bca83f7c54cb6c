// A line that cannot be stored is never lost in silence: with the data directory full (a file
// size limit on the server) or read-only (made so while the server runs), a caller who hangs
// up after adding leaves a log line and a failed exit, and one who stays is told on his last
// row. Temporary files of visits that are gone are swept by the server and by each visit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;

const std::string down = "\x1b[B", enter = "\r";
constexpr rlim_t small_file_limit = 400;  // a status file fits, a wall of long lines does not

std::string long_wall() {
  std::string wall;
  for (int i = 1; i <= 10; ++i)
    wall += "kept line " + std::to_string(i) + std::string(60, '.') + "\r\n";
  return wall;
}

// The pid of a process that has just ended and been reaped.
long gone_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

int temp_files_in(const std::string& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    count += entry.path().extension() == ".tmp";
  return count;
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

class LostLine : public ::testing::Test, protected temp_dir::VisitFolders {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_folders());
    mkdir(data.c_str(), 0700);
  }
  void TearDown() override {
    temp_dir::set_read_only(data, false);
    remove_folders();
  }
};

enum class Broken { full, read_only };

struct LostCase {
  const char* name;
  Broken broken;
  bool stays;  // the caller waits for the menu again instead of hanging up
};

const LostCase lost_cases[] = {
    {"full, hangs up", Broken::full, false},
    {"full, stays", Broken::full, true},
    {"read-only, hangs up", Broken::read_only, false},
    {"read-only, stays", Broken::read_only, true},
};

TEST_F(LostLine, ASaveThatFailsIsLoggedFailsTheNodeAndTellsTheCaller) {
  for (const LostCase& row : lost_cases) {
    SCOPED_TRACE(row.name);
    temp_dir::write_file(wall, long_wall());
    Server server;
    ASSERT_TRUE(server.start_server({"--delay-scale", "0"}, data, run)) << server.log;
    // Broken once the server runs: its start-up checks passed, the nodes meet the trouble.
    if (row.broken == Broken::full) {
      rlimit limit{small_file_limit, small_file_limit};
      ASSERT_EQ(prlimit(server.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
    } else {
      ASSERT_TRUE(temp_dir::set_read_only(data, true));
    }
    RawClient client;
    ASSERT_TRUE(client.connect_to(server.port));
    ASSERT_TRUE(client.wait_text("leave"));
    client.send(enter);
    ASSERT_TRUE(client.wait_text("\xfe[\""));
    size_t typed_at = client.text.size();
    client.send("a line that cannot be kept" + enter);
    // The wall shown again after the save: the caller hangs up only once it was tried.
    for (int i = 0; i < 400 && client.text.find("kept line 3", typed_at) == std::string::npos; ++i)
      client.read_some(50);
    ASSERT_NE(client.text.find("kept line 3", typed_at), std::string::npos) << client.text;
    if (row.stays) {
      EXPECT_TRUE(client.wait_text("Your line could not be stored")) << client.text;
      client.send(down + down + enter);
      EXPECT_TRUE(client.wait_closed());
    } else {
      client.hang_up();
    }
    ASSERT_TRUE(server.wait_log("failed (exit status 1)")) << server.log;
    // The node's own line in the server's log: the time and the node in front, like the
    // server's lines.
    size_t line_at = server.log.rfind('\n', server.log.find("could not save"));
    std::string line = server.log.substr(line_at == std::string::npos ? 0 : line_at + 1);
    line = line.substr(0, line.find('\n'));
    EXPECT_TRUE(std::regex_match(
        line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 1: could not save .*")))
        << server.log;
    ASSERT_TRUE(temp_dir::set_read_only(data, false));
    EXPECT_EQ(temp_dir::read_file(wall), long_wall()) << "the wall stays as it was";
    EXPECT_EQ(temp_files_in(data), 0) << "no temporary file is left";
    kill(server.pid, SIGTERM);
    EXPECT_EQ(server.finish(), 0);
  }
}

TEST_F(LostLine, TemporaryFilesOfGoneVisitsAreSweptByTheServerAndEachVisit) {
  temp_dir::write_file(wall, long_wall());
  const std::string before_start = wall + "." + std::to_string(gone_pid()) + "-1.tmp";
  const std::string of_a_live_one = wall + "." + std::to_string(getpid()) + "-1.tmp";
  temp_dir::write_file(before_start, "torn");
  temp_dir::write_file(of_a_live_one, "being written");
  Server server;
  ASSERT_TRUE(server.start_server({"--delay-scale", "0"}, data, run)) << server.log;
  for (int i = 0; i < 200 && exists(before_start); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(exists(before_start)) << "swept at the server's start";
  const std::string while_running = wall + "." + std::to_string(gone_pid()) + "-7.tmp";
  temp_dir::write_file(while_running, "torn");
  RawClient client;
  ASSERT_TRUE(client.connect_to(server.port));
  ASSERT_TRUE(client.wait_text("leave"));
  EXPECT_FALSE(exists(while_running)) << "swept by the next visit";
  EXPECT_TRUE(exists(of_a_live_one)) << "a live process's file is its own";
  client.send(down + down + enter);
  ASSERT_TRUE(server.wait_log("left the door"));
}

}  // namespace
