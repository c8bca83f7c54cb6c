// DOS text files as the door uses them: a new wall of ten empty lines, lines read back through
// CR LF up to a Ctrl-Z, a wall that is replaced whole or not at all and every failed save
// reported, no link followed, and no temporary file left behind by a process that was ended.

#include "doorhost/host/dos_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doorhost/host/host_ops.h"
#include "doorhost/wall/wall_lock.h"
#include "tests/doorhost/temp_dir.h"

namespace {

class DoorhostDosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    wall_lock::install();
    dos_file::reset();
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    // The door names its file with a backslash behind the host's directory.
    dos_path = dir + "\\ZVK!LINE.DAT";
    path = dir + "/ZVK!LINE.DAT";
  }
  void TearDown() override {
    dos_file::reset();
    temp_dir::remove(dir);
  }

  // Writes the lines as the door's save does: "%s\n" for each, then close.
  bool save(const std::vector<std::string>& lines) {
    void* file = host_ops::fopen_op(dos_path.c_str(), "w");
    if (file == nullptr) return false;
    for (const std::string& line : lines) host_ops::fprintf_op(file, "%s\n", line.c_str());
    host_ops::fclose_op(file);
    return true;
  }

  // Reads the whole file as the door does: fgetc until feof.
  std::string load() {
    void* file = host_ops::fopen_op(dos_path.c_str(), "r");
    if (file == nullptr) return "<none>";
    std::string text;
    for (;;) {
      int16_t c = host_ops::fgetc_op(file);
      if (host_ops::feof_op(file)) break;
      text += static_cast<char>(c & 0xff);
    }
    host_ops::fclose_op(file);
    return text;
  }

  int temporary_files() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      count += entry.path().extension() == ".tmp";
    return count;
  }

  std::string dir, dos_path, path;
};

TEST_F(DoorhostDosFile, MissingWallIsNullAndANewEmptyWallIsTwentyBytes) {
  EXPECT_EQ(host_ops::fopen_op(dos_path.c_str(), "r"), nullptr);
  void* file = host_ops::fopen_op(dos_path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(host_ops::fprintf_op(file, "\n"), 1);
  host_ops::fclose_op(file);
  std::string bytes = temp_dir::read_file(path);
  EXPECT_EQ(bytes.size(), 20u);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "\r\n";
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(load(), std::string(10, '\n'));
  // No temporary file is left beside the wall, only the lock file of its replacement.
  EXPECT_EQ(temp_dir::names(dir), (std::vector<std::string>{"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock"}));
}

TEST_F(DoorhostDosFile, LinesRoundTripThroughCrLf) {
  ASSERT_TRUE(save({"first", "", "100% \xfe[\"", "last"}));
  EXPECT_EQ(temp_dir::read_file(path), "first\r\n\r\n100% \xfe[\"\r\nlast\r\n");
  EXPECT_EQ(load(), "first\n\n100% \xfe[\"\nlast\n");

  // Written elsewhere: a lone CR stays, a last line without a line end is read to the end.
  temp_dir::write_file(path, "a\rb\r\nc\nend");
  EXPECT_EQ(load(), "a\rb\nc\nend");
  temp_dir::write_file(path, "x\r");
  EXPECT_EQ(load(), "x\r");
  // A DOS editor's Ctrl-Z ends the file; nothing behind it is read.
  temp_dir::write_file(path,
                       "a\r\nb\x1a"
                       "c\r\nd\r\n");
  EXPECT_EQ(load(), "a\nb");
  temp_dir::write_file(path, "a\r\x1a\r\n");
  EXPECT_EQ(load(), "a\r");
}

TEST_F(DoorhostDosFile, FeofIsSetOnlyOnceAReadMetTheEnd) {
  temp_dir::write_file(path, "a\r\n");
  void* file = host_ops::fopen_op(dos_path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_ops::feof_op(file), 0);
  EXPECT_EQ(host_ops::fgetc_op(file), 'a');
  EXPECT_EQ(host_ops::fgetc_op(file), '\n');
  EXPECT_EQ(host_ops::feof_op(file), 0);
  EXPECT_EQ(host_ops::fgetc_op(file), -1);
  EXPECT_NE(host_ops::feof_op(file), 0);
  host_ops::fclose_op(file);

  temp_dir::write_file(path,
                       "a\x1a"
                       "b");
  file = host_ops::fopen_op(dos_path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_ops::fgetc_op(file), 'a');
  EXPECT_EQ(host_ops::fgetc_op(file), -1);
  EXPECT_NE(host_ops::feof_op(file), 0);
  EXPECT_EQ(host_ops::fgetc_op(file), -1) << "the end stays the end";
  host_ops::fclose_op(file);
}

TEST_F(DoorhostDosFile, WriteLeftOpenAtTheEndOfAVisitKeepsTheOldWall) {
  temp_dir::write_file(path, "old\r\n");
  void* file = host_ops::fopen_op(dos_path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  host_ops::fprintf_op(file, "%s\n", "new");
  EXPECT_EQ(temp_dir::read_file(path), "old\r\n") << "nothing reaches the wall before close";
  host_ops::end_visit();
  EXPECT_EQ(temp_dir::read_file(path), "old\r\n");
  EXPECT_EQ(temp_dir::count_entries(dir), 1);
  EXPECT_NE(std::string(dos_file::write_failure()), "");
}

TEST_F(DoorhostDosFile, FailingSavesKeepTheOldWallAndSayWhy) {
  std::string elsewhere = dir + "/other.txt";
  std::string moved = dir + ".moved";
  rlimit saved_size{}, saved_files{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_size), 0);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_files), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct Case {
    const char* what;
    std::function<void()> arrange;  // run after the old wall is written
    std::function<void()> restore;  // run after the save
    std::vector<std::string> lines;
    const char* reason;  // in the message; null: any
    std::string kept;    // the file that must be unchanged
    std::string kept_bytes;
  };
  const std::string huge(10000, 'x');
  const Case cases[] = {
      // A line longer than the host formats in one go is refused rather than cut.
      {"a line too long to format", [] {}, [] {}, {huge}, nullptr, path, "old\r\n"},
      // A disk that fills up in the middle of the wall: the file size limit stands in for it.
      {"a full disk",
       [&] {
         rlimit small = saved_size;
         small.rlim_cur = 8;
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [&] { setrlimit(RLIMIT_FSIZE, &saved_size); },
       {"line one", "line two", "line three"},
       nullptr,
       path,
       "old\r\n"},
      // The rewrite cannot even be opened.
      {"no file handles left",
       [&] {
         rlimit none = saved_files;
         none.rlim_cur = 0;
         setrlimit(RLIMIT_NOFILE, &none);
       },
       [&] { setrlimit(RLIMIT_NOFILE, &saved_files); },
       {"new"},
       "Too many open files",
       path,
       "old\r\n"},
      {"the directory taken away during the visit",
       [&] { std::filesystem::rename(dir, moved); },
       [&] { std::filesystem::rename(moved, dir); },
       {"new"},
       "No such file or directory",
       path,
       "old\r\n"},
      {"a dangling link in the wall's place",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_symlink(dir + "/gone", path);
       },
       [] {},
       {"new"},
       "symbolic link",
       dir + "/gone",
       ""},
      {"a link to another file in the wall's place",
       [&] {
         temp_dir::write_file(elsewhere, "sysop's own\n");
         std::filesystem::remove(path);
         std::filesystem::create_symlink(elsewhere, path);
       },
       [] {},
       {"new"},
       "symbolic link",
       elsewhere,
       "sysop's own\n"},
      {"a directory in the wall's place",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       [&] { std::filesystem::remove(path); },
       {"new"},
       "not a regular file",
       path + "/x",
       ""},
  };
  for (const Case& c : cases) {
    dos_file::reset();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    temp_dir::write_file(path, "old\r\n");
    c.arrange();
    save(c.lines);
    c.restore();
    std::string failure = dos_file::write_failure();
    EXPECT_NE(failure.find("could not save " + path), std::string::npos)
        << c.what << ": " << failure;
    if (c.reason != nullptr) {
      EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
    }
    EXPECT_EQ(temp_dir::read_file(c.kept), c.kept_bytes) << c.what;
    EXPECT_EQ(temporary_files(), 0) << c.what;
    std::filesystem::remove(elsewhere, ignored);
  }
  signal(SIGXFSZ, old_handler);
}

TEST_F(DoorhostDosFile, OnlyReadAndWriteModesAndUsablePathsOpen) {
  temp_dir::write_file(path, "old\r\n");
  for (const char* mode : {"a", "r+", "w+", "rb", "wt", "", "rw"}) {
    EXPECT_EQ(host_ops::fopen_op(dos_path.c_str(), mode), nullptr) << "mode \"" << mode << "\"";
  }
  EXPECT_EQ(temp_dir::read_file(path), "old\r\n");
  EXPECT_EQ(host_ops::fopen_op(dir.c_str(), "r"), nullptr) << "a directory is never read";
  std::string link = dir + "/link";
  std::filesystem::create_symlink(path, link);
  EXPECT_EQ(host_ops::fopen_op((dir + "\\link").c_str(), "r"), nullptr) << "nor a link";
  std::string missing_dir = dir + "\\no such dir\\ZVK!LINE.DAT";
  EXPECT_EQ(host_ops::fopen_op(missing_dir.c_str(), "w"), nullptr);
  EXPECT_EQ(host_ops::fopen_op(dir.c_str(), "w"), nullptr) << "a directory is never replaced";
  EXPECT_EQ(host_ops::fopen_op("", "r"), nullptr);
  // Closing or reading a handle that is not one of ours does nothing.
  int not_a_file = 0;
  host_ops::fclose_op(&not_a_file);
  EXPECT_EQ(host_ops::fgetc_op(&not_a_file), -1);
  EXPECT_EQ(host_ops::fprintf_op(&not_a_file, "x"), -1);
}

TEST_F(DoorhostDosFile, ReplacingKeepsTheWallsPermissions) {
  temp_dir::write_file(path, "old\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(save({"new"}));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(temp_dir::read_file(path), "new\r\n");
}

TEST_F(DoorhostDosFile, StaleTemporaryFilesOfEndedProcessesGoBeforeAVisit) {
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  auto temp = [&](const std::string& base, long pid, const char* tail) {
    return base + "." + std::to_string(pid) + tail;
  };
  const std::string wall = "ZVK!LINE.DAT";
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {temp(wall, ended, "-1.tmp"), false},  // its process is gone
      {temp(wall, ended, "-17.tmp"), false},
      {temp(wall, getppid(), "-1.tmp"), true},     // a process that is still running
      {temp(wall, getpid(), "-1.tmp"), true},      // this one
      {temp("OTHER.DAT", ended, "-1.tmp"), true},  // not this wall's
      {temp(wall, ended, "-1.tmp.keep"), true},    // not named as a temporary file
      {temp(wall, ended, ".tmp"), true},
      {wall + ".notes", true},
      {wall, true},
  };
  for (const Case& c : cases) temp_dir::write_file(dir + "/" + c.name, "x");
  char error[512];
  ASSERT_TRUE(dos_file::check_target(path.c_str(), error, sizeof error)) << error;
  for (const Case& c : cases)
    EXPECT_EQ(std::filesystem::exists(dir + "/" + c.name), c.stays) << c.name;
}

TEST_F(DoorhostDosFile, SaveEndedBySignalAtAnyMomentLeavesNoTemporaryFile) {
  constexpr int tries = 200;
  for (int attempt = 0; attempt < tries; ++attempt) {
    pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      // As doorhost's own handlers do: drop the unfinished save, then end.
      signal(SIGTERM, [](int) {
        dos_file::discard_writes_on_signal();
        _exit(0);
      });
      for (;;) save({"line one", "line two"});
    }
    // Spread the signal over the first milliseconds of the saves, by a fixed sequence.
    timespec pause{0, (attempt * 7919L) % 3000 * 1000L};
    nanosleep(&pause, nullptr);
    kill(saver, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
  }
  EXPECT_EQ(temporary_files(), 0);
  std::string wall = temp_dir::read_file(path);
  EXPECT_TRUE(wall.empty() || wall == "line one\r\nline two\r\n") << "never torn";
}

}  // namespace
