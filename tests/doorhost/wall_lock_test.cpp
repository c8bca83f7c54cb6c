// The rebase of a visit's rewrite: what the wall holds after the door's read, a change made by
// someone else before the door's rewrite closes, and that rewrite; and a save that waits for
// another holder of the lock.

#include "doorhost/wall/wall_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "doorhost/host/dos_file.h"
#include "doorhost/host/host_ops.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using Lines = std::vector<std::string>;

std::string dos(const Lines& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

Lines numbered(const char* stem, int from, int to) {
  Lines lines;
  for (int n = from; n <= to; ++n) lines.push_back(stem + std::to_string(n));
  return lines;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class DoorhostWallLock : public ::testing::Test {
 protected:
  void SetUp() override {
    wall_lock::install();
    dos_file::reset();
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    dos_path = dir + "\\ZVK!LINE.DAT";
    path = dir + "/ZVK!LINE.DAT";
  }
  void TearDown() override {
    dos_file::reset();
    temp_dir::remove(dir);
  }

  // The door's read: every character up to the end, or nothing when the file is missing.
  bool door_read() {
    void* file = host_ops::fopen_op(dos_path.c_str(), "r");
    if (file == nullptr) return false;
    while (host_ops::fgetc_op(file), host_ops::feof_op(file) == 0) {
    }
    host_ops::fclose_op(file);
    return true;
  }

  void door_write(const Lines& lines) {
    void* file = host_ops::fopen_op(dos_path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (const std::string& line : lines) host_ops::fprintf_op(file, "%s\n", line.c_str());
    host_ops::fclose_op(file);
  }

  std::string dir, dos_path, path;
};

TEST_F(DoorhostWallLock, RewriteIsPutOntoTheWallAsItIsAtTheClose) {
  const Lines old = numbered("L", 1, 10);
  const Lines moved_up = numbered("L", 2, 10);
  const std::string long_line(50, 'w');
  struct Case {
    const char* what;
    bool there;  // the door finds `read` in the file, or no file
    Lines read;
    enum { nothing, replaced, removed } meanwhile;  // what another process does before the close
    Lines changed;
    Lines rewrite;
    Lines after;          // the file after the close; empty: missing
    const char* failure;  // in the reported failure; null: none
  };
  const Lines empty_wall(10, "");
  const Case cases[] = {
      {"nobody else",
       true,
       old,
       Case::nothing,
       {},
       moved_up + Lines{"N"},
       moved_up + Lines{"N"},
       nullptr},
      {"another visit stored a line", true, old, Case::replaced, moved_up + Lines{"X"},
       moved_up + Lines{"N"}, numbered("L", 3, 10) + Lines{"X", "N"}, nullptr},
      {"the sysop deleted line 5", true, old, Case::replaced,
       Lines{"", "L1", "L2", "L3", "L4"} + numbered("L", 6, 10), moved_up + Lines{"N"},
       Lines{"L1", "L2", "L3", "L4"} + numbered("L", 6, 10) + Lines{"N"}, nullptr},
      {"the sysop cleared the wall", true, old, Case::replaced, empty_wall, moved_up + Lines{"N"},
       Lines(9, "") + Lines{"N"}, nullptr},
      {"the wall was removed",
       true,
       old,
       Case::removed,
       {},
       moved_up + Lines{"N"},
       Lines(9, "") + Lines{"N"},
       nullptr},
      // The door's line length cut the lines it read; the rebase keeps them whole.
      {"lines cut by the door", true, Lines(10, long_line), Case::replaced,
       Lines(9, long_line) + Lines{"X"}, Lines(9, long_line.substr(0, 5)) + Lines{"N"},
       Lines(8, long_line) + Lines{"X", "N"}, nullptr},
      {"a rewrite that is not one new line", true, old, Case::replaced, moved_up + Lines{"X"},
       numbered("N", 1, 10), moved_up + Lines{"X"}, "more than one new line"},
      {"a rewrite that changes nothing", true, old, Case::replaced, moved_up + Lines{"X"}, old,
       moved_up + Lines{"X"}, nullptr},
      // The door creates a missing wall; another visit made one first.
      {"created meanwhile",
       false,
       {},
       Case::replaced,
       Lines{"X"} + Lines(9, ""),
       empty_wall,
       Lines{"X"} + Lines(9, ""),
       nullptr},
      {"still missing", false, {}, Case::nothing, {}, empty_wall, empty_wall, nullptr},
      // A wall found missing reads as empty; a line added to it goes onto the one made since.
      {"a line added where another wall appeared",
       false,
       {},
       Case::replaced,
       Lines(9, "") + Lines{"X"},
       Lines(9, "") + Lines{"N"},
       Lines(8, "") + Lines{"X", "N"},
       nullptr},
  };
  for (const Case& c : cases) {
    dos_file::reset();
    std::filesystem::remove(path);
    if (c.there) temp_dir::write_file(path, dos(c.read));
    EXPECT_EQ(door_read(), c.there) << c.what;
    if (c.meanwhile == Case::removed) {
      std::filesystem::remove(path);
    } else if (c.meanwhile == Case::replaced) {
      // Replaced whole, as every writer of the wall does.
      temp_dir::write_file(path + ".new", dos(c.changed));
      std::filesystem::rename(path + ".new", path);
    }
    door_write(c.rewrite);
    EXPECT_EQ(temp_dir::read_file(path), dos(c.after)) << c.what;
    std::string failure = dos_file::write_failure();
    if (c.failure == nullptr) {
      EXPECT_EQ(failure, "") << c.what;
    } else {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.what << ": " << failure;
    }
    EXPECT_EQ(temp_dir::names(dir), (std::vector<std::string>{"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock"}))
        << c.what;
  }
}

TEST_F(DoorhostWallLock, SaveWaitsForAnotherHolderAndRebasesOntoWhatItLeft) {
  temp_dir::write_file(path, dos(numbered("L", 1, 10)));
  ASSERT_TRUE(door_read());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // A sysop's tool: holds the lock until the door's save waits for it (the door has the lock
    // file open), then replaces the wall and lets go.
    wall_lock::Held held;
    char error[256];
    if (!wall_lock::lock(path.c_str(), true, held, error, sizeof error)) _exit(2);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    if (!temp_dir::wait_until_open_elsewhere(path + ".lock")) _exit(5);
    wall_lock::Wall wall;
    std::strcpy(wall.lines[9], "from the tool");
    _exit(wall_lock::write_wall(path.c_str(), wall, error, sizeof error) ? 0 : 4);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  door_write(numbered("L", 2, 10) + Lines{"N"});
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(temp_dir::read_file(path), dos(Lines(8, "") + Lines{"from the tool", "N"}));
  EXPECT_STREQ(dos_file::write_failure(), "");
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
