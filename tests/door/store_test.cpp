// The wall file: created when missing, read line by line within the line length, moved up by
// one for a new line and rewritten whole in DOS text form.

#include <algorithm>
#include <filesystem>

#include "tests/door/fixture.h"

namespace door_test {
namespace {

std::vector<std::string> wall(std::initializer_list<const char*> first_lines) {
  std::vector<std::string> slots(first_lines.begin(), first_lines.end());
  slots.resize(10);
  return slots;
}

std::string dos_lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

class DoorStore : public DoorTest {};

TEST_F(DoorStore, FirstVisitCreatesTenEmptyLines) {
  test_host::Visit v = visit();
  test_host::run_visit(v);
  EXPECT_EQ(read_file(data_file()), dos_lines(std::vector<std::string>(10)));
  EXPECT_EQ(read_file(data_file()).size(), 20u);
  EXPECT_EQ(revealed_lines(v), std::vector<std::string>(10));
}

TEST_F(DoorStore, FileLinesBecomeSlotsWithinTheLineLength) {
  struct Case {
    const char* what;
    std::string file;
    std::string l;
    std::vector<std::string> slots;
  };
  const Case cases[] = {
      {"ten lines",
       dos_lines({"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10"}),
       "40",
       {"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10"}},
      {"exactly l characters", "abcde\r\nfg\r\n", "5", wall({"abcde", "fg"})},
      {"longer than l: the rest of the line is passed over", "abcdefgh\r\nxy\r\n", "5",
       wall({"abcde", "xy"})},
      {"three lines", "one\r\ntwo\r\nthree\r\n", "40", wall({"one", "two", "three"})},
      {"empty line in the middle stays", "a\r\n\r\nc\r\n", "40", wall({"a", "", "c"})},
      {"last line without a line end", "a\r\nb", "40", wall({"a", "b"})},
      {"plain line feeds", "a\nb\n", "40", wall({"a", "b"})},
      {"percent signs stay", "100% %s %d\r\n", "40", wall({"100% %s %d"})},
      {"a Ctrl-Z ends the file",
       "a\r\nb\r\n\x1a"
       "c\r\nd\r\n",
       "40", wall({"a", "b"})},
      {"a Ctrl-Z within a line ends it and the file",
       "a\r\nbc\x1a"
       "d\r\ne\r\n",
       "40", wall({"a", "bc"})},
      {"more than ten lines",
       dos_lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}),
       "40",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
  };
  for (const Case& c : cases) {
    write_file(data_file(), c.file);
    test_host::Visit v = visit({{"l", c.l}});
    test_host::run_visit(v);
    EXPECT_EQ(revealed_lines(v), c.slots) << c.what;
    EXPECT_EQ(read_file(data_file()), c.file)
        << c.what << ": a visit without a new line writes nothing";
  }
}

TEST_F(DoorStore, NewLineGoesToTheBottomAndTheOldestIsGone) {
  const std::vector<std::string> before = {"L1", "L2", "",   "L4", "L5",
                                           "L6", "L7", "L8", "L9", "L10"};
  write_file(data_file(), dos_lines(before) + "L11 beyond the wall\r\n");
  test_host::Visit v = visit();
  v.keys = keys({enter, leave_from_item1});
  v.lines = {"N"};
  test_host::run_visit(v);
  const std::vector<std::string> after = {"L2", "", "L4", "L5", "L6", "L7", "L8", "L9", "L10", "N"};
  EXPECT_EQ(read_file(data_file()), dos_lines(after));
  EXPECT_EQ(revealed_lines(v, 1), after);
  // No stray temporary file is left beside the wall, only the lock file of its replacement.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    entries.push_back(entry.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock", "visit.ini"}));
}

TEST_F(DoorStore, DirectoryWithoutRoomForTheFileNameIsNeverUsed) {
  // 242 characters still leave room for "\ZVK!LINE.DAT" in the 256-byte path; 243 do not.
  for (size_t length : {242u, 243u}) {
    std::string dir = dir_ + "/";
    dir += std::string(length - dir.size(), 'd');
    ASSERT_EQ(dir.size(), length);
    std::filesystem::create_directory(dir);
    test_host::Visit v = visit();
    v.data_dir = dir;
    v.settings_dir = dir_;
    v.keys = keys({enter, leave_from_item1});
    v.lines = {"kept in memory"};
    test_host::run_visit(v);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(std::filesystem::exists(dir + "/ZVK!LINE.DAT"), length == 242) << length;
    EXPECT_EQ(revealed_lines(v, 1)[9], "kept in memory") << length;
  }
}

TEST_F(DoorStore, DataFileThatCannotBeCreatedLeavesAnEmptyWallAndTheVisitGoesOn) {
  test_host::Visit v = visit();
  v.data_dir = dir_ + "/missing/dir";
  v.settings_dir = dir_;
  v.keys = keys({enter, leave_from_item1});
  v.lines = {"shown anyway"};
  test_host::run_visit(v);
  EXPECT_EQ(v.result, 0);
  EXPECT_EQ(revealed_lines(v, 0), std::vector<std::string>(10));
  EXPECT_EQ(revealed_lines(v, 1)[9], "shown anyway");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

}  // namespace
}  // namespace door_test
