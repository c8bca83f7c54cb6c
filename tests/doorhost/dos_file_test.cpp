// DOS text files as the door uses them: a new wall of ten empty lines, lines read back through
// CR LF, and a wall that is replaced whole or not at all.

#include "doorhost/dos_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "doorhost/host_ops.h"
#include "tests/doorhost/temp_dir.h"

namespace {

class DoorhostDosFile : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(temp_dir::count_entries(dir), 1) << "no temporary file is left beside the wall";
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

TEST_F(DoorhostDosFile, FailingWritesKeepTheOldWallAndSayWhy) {
  temp_dir::write_file(path, "old\r\n");
  // A line longer than the host formats in one go is refused rather than cut.
  void* file = host_ops::fopen_op(dos_path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::string huge(10000, 'x');
  EXPECT_EQ(host_ops::fprintf_op(file, "%s\n", huge.c_str()), -1);
  host_ops::fclose_op(file);
  EXPECT_EQ(temp_dir::read_file(path), "old\r\n");
  EXPECT_NE(std::string(dos_file::write_failure()).find("ZVK!LINE.DAT"), std::string::npos);
  EXPECT_EQ(temp_dir::count_entries(dir), 1);

  // A disk that fills up in the middle of the wall: the file size limit stands in for it.
  dos_file::reset();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool opened = save({"line one", "line two", "line three"});
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(opened);
  EXPECT_EQ(temp_dir::read_file(path), "old\r\n");
  EXPECT_NE(std::string(dos_file::write_failure()), "");
  EXPECT_EQ(temp_dir::count_entries(dir), 1);
}

TEST_F(DoorhostDosFile, OnlyReadAndWriteModesAndUsablePathsOpen) {
  temp_dir::write_file(path, "old\r\n");
  for (const char* mode : {"a", "r+", "w+", "rb", "wt", "", "rw"}) {
    EXPECT_EQ(host_ops::fopen_op(dos_path.c_str(), mode), nullptr) << "mode \"" << mode << "\"";
  }
  EXPECT_EQ(temp_dir::read_file(path), "old\r\n");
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

}  // namespace
