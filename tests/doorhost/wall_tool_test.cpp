// `doorhost wall`: the list as the sysop's terminal shows it, delete closing the gap from above,
// clear, and the messages and exit codes for what cannot be done; every change waits for the
// wall's lock; add and history through a linked data directory, and their exit codes when a
// line is not in the record.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/wall/wall_record.h"
#include "tests/doorhost/program_run.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using Result = program_run::Result;

// Runs build/doorhost with the arguments in the given locale, without a terminal.
Result run_tool(const std::vector<std::string>& arguments, const char* locale = "C.UTF-8") {
  return program_run::run(DOORHOST_PATH, arguments, {std::string("LC_ALL=") + locale});
}

std::string dos(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> lines;
  for (int n = from; n <= to; ++n) lines.push_back("L" + std::to_string(n));
  return lines;
}

class DoorhostWallTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    wall = dir + "/ZVK!LINE.DAT";
  }
  void TearDown() override { temp_dir::remove(dir); }
  std::string dir, wall;
};

TEST_F(DoorhostWallTool, ListShowsTheTenLinesNumberedFromTheOldest) {
  temp_dir::write_file(wall, "first\r\nw\x94rld \x1b[31mred\r\n\r\nlast\r\n");
  Result got = run_tool({"wall", "list", "--data-dir", dir});
  EXPECT_EQ(got.status, 0);
  // Code page 437 turned into UTF-8; the escape byte shown, never sent, and its line marked.
  EXPECT_EQ(got.out,
            " 1  first\n 2! w\u00f6rld \\x1B[31mred\n 3\n 4  last\n 5\n 6\n 7\n 8\n 9\n10\n"
            "doorhost: line 2 (marked !) holds control bytes, which no caller can type: edit the "
            "file or use doorhost wall delete N\n");
  temp_dir::write_file(wall, "a\x01\r\nclean\r\nb\x7f\r\n");
  got = run_tool({"wall", "list", "--data-dir", dir});
  EXPECT_EQ(got.out.substr(0, 30), " 1! a\\x01\n 2  clean\n 3! b\\x7F\n");
  EXPECT_NE(got.out.find("lines 1, 3 (marked !) hold control bytes"), std::string::npos) << got.out;
  temp_dir::write_file(wall, "first\r\nw\x94rld \x1b[31mred\r\n\r\nlast\r\n");
  got = run_tool({"wall", "list", "--data-dir=" + dir}, "C");
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.out.find(" 2! w\x94rld"), std::string::npos) << "a code page 437 terminal";
  EXPECT_EQ(temp_dir::read_file(wall), "first\r\nw\x94rld \x1b[31mred\r\n\r\nlast\r\n");
}

TEST_F(DoorhostWallTool, DeleteClosesTheGapFromAboveAndClearEmptiesTheWall) {
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"delete", "1"}, std::vector<std::string>{""} + numbered(2, 10)},
      {{"delete", "5"}, std::vector<std::string>{"", "L1", "L2", "L3", "L4"} + numbered(6, 10)},
      {{"delete", "10"}, std::vector<std::string>{""} + numbered(1, 9)},
      {{"clear"}, std::vector<std::string>(10, "")},
  };
  for (const Case& c : cases) {
    temp_dir::write_file(wall, dos(numbered(1, 10)));
    std::vector<std::string> arguments = {"wall"};
    arguments.insert(arguments.end(), c.command.begin(), c.command.end());
    arguments.insert(arguments.end(), {"--data-dir", dir});
    Result got = run_tool(arguments);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(temp_dir::read_file(wall), dos(c.after)) << c.command[0];
    EXPECT_EQ(temp_dir::names(dir),
              (std::vector<std::string>{"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock"}));
  }
  // A wall with fewer lines still comes out as ten; a missing one is created by clear.
  temp_dir::write_file(wall, "a\r\nb\r\n");
  EXPECT_EQ(run_tool({"wall", "delete", "1", "--data-dir", dir}).status, 0);
  EXPECT_EQ(temp_dir::read_file(wall), dos({"", "b", "", "", "", "", "", "", "", ""}));
  std::filesystem::remove(wall);
  EXPECT_EQ(run_tool({"wall", "clear", "--data-dir", dir}).status, 0);
  EXPECT_EQ(temp_dir::read_file(wall), dos(std::vector<std::string>(10, "")));
}

TEST_F(DoorhostWallTool, WhatCannotBeDoneIsSaidWithItsExitCode) {
  std::string linked = dir + "/linked";
  std::filesystem::create_directory(linked);
  temp_dir::write_file(dir + "/other", "sysop's own\r\n");
  std::filesystem::create_symlink(dir + "/other", linked + "/ZVK!LINE.DAT");
  std::string empty = dir + "/empty";
  std::filesystem::create_directory(empty);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"wall"}, 2, "missing: list, history, add TEXT, delete N or clear"},
      {{"wall", "show", "--data-dir", dir}, 2, "unknown wall command \"show\""},
      {{"wall", "delete", "--data-dir", dir}, 2, "delete needs a line number from 1 to 10"},
      {{"wall", "delete", "0", "--data-dir", dir}, 2, "from 1 to 10"},
      {{"wall", "delete", "11", "--data-dir", dir}, 2, "from 1 to 10"},
      {{"wall", "delete", "3x", "--data-dir", dir}, 2, "from 1 to 10"},
      {{"wall", "list", "extra", "--data-dir", dir}, 2, "unexpected argument \"extra\""},
      {{"wall", "list", "--bogus"}, 2, "unknown option \"--bogus\""},
      {{"wall", "list", "--data-dir"}, 2, "--data-dir needs a directory"},
      {{"wall", "list", "--data-dir", dir + "/none"}, 1, "no data directory"},
      {{"wall", "delete", "2", "--data-dir", empty}, 1, "there is no wall file yet"},
      {{"wall", "list", "--data-dir", linked}, 1, "is a symbolic link"},
      {{"wall", "clear", "--data-dir", linked}, 1, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    Result got = run_tool(c.arguments);
    EXPECT_EQ(got.status, c.status) << c.message << ": " << got.out;
    EXPECT_NE(got.out.find(c.message), std::string::npos) << got.out;
  }
  EXPECT_EQ(temp_dir::read_file(dir + "/other"), "sysop's own\r\n");
  Result missing = run_tool({"wall", "list", "--data-dir", empty});
  EXPECT_EQ(missing.status, 0);
  EXPECT_NE(missing.out.find("no wall file"), std::string::npos);
  Result help = run_tool({"wall", "--help"});
  EXPECT_EQ(help.status, 0);
  // The synopsis gives each command the options it takes.
  EXPECT_NE(
      help.out.find("usage: doorhost wall list|history [N] [--data-dir DIR] [--interbbs "
                    "FILE]\n       doorhost wall add TEXT [--data-dir DIR] [--settings FILE]\n"
                    "       doorhost wall delete N|clear [--data-dir DIR]\n"),
      std::string::npos)
      << help.out;
}

TEST_F(DoorhostWallTool, ChangesWaitForTheWallsLock) {
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"delete", "3"}, std::vector<std::string>{"", "L1", "L2"} + numbered(4, 10)},
      {{"add", "the sysop line", "--settings", SAMPLE_SETTINGS},
       numbered(2, 10) + std::vector<std::string>{"the sysop line"}},
  };
  for (const Case& c : cases) {
    temp_dir::write_file(wall, dos(numbered(1, 10)));
    wall_lock::Held held;
    char error[256];
    ASSERT_TRUE(wall_lock::lock(wall.c_str(), true, held, error, sizeof error)) << error;
    Result got;
    std::vector<std::string> arguments =
        std::vector<std::string>{"wall"} + c.command + std::vector<std::string>{"--data-dir", dir};
    std::thread tool([&] { got = run_tool(arguments); });
    // While the lock is held the wall stays as it is, with the tool waiting for it.
    EXPECT_TRUE(temp_dir::wait_until_open_elsewhere(wall + ".lock")) << c.command[0];
    EXPECT_EQ(temp_dir::read_file(wall), dos(numbered(1, 10))) << c.command[0];
    wall_lock::unlock(held);
    tool.join();
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(temp_dir::read_file(wall), dos(c.after)) << c.command[0];
  }
}

// The sysop's line goes in by a caller's rules: printable code page 437, well-formed UTF-8
// converted and other bytes taken as code page 437, at most the line length of the settings; a
// refusal names why and leaves the wall.
TEST_F(DoorhostWallTool, AddTakesALineByTheRulesOfACallersLine) {
  std::string short_settings = dir + "/short.ini";
  temp_dir::write_file(short_settings, "l = 12\n");
  std::string no_length = dir + "/zero.ini";
  temp_dir::write_file(no_length, "l = 0\n");
  std::string broken = dir + "/broken.ini";
  temp_dir::write_file(broken, "l 12\n");
  struct Case {
    std::vector<std::string> text;  // the arguments after "add"
    const char* locale;
    std::string settings;
    int status;
    std::string stored_or_message;  // the stored bytes for 0, a part of the message otherwise
  };
  const std::string lacks = "a character that code page 437 lacks";
  const Case cases[] = {
      {{"H\u00e9llo \u2591\u2592\u2593"}, "C.UTF-8", SAMPLE_SETTINGS, 0, "H\x82llo \xb0\xb1\xb2"},
      {{"cp\x94"}, "C", SAMPLE_SETTINGS, 0, "cp\x94"},
      {{"--", "-starts with a dash"}, "C.UTF-8", SAMPLE_SETTINGS, 0, "-starts with a dash"},
      {{"it's \"quoted\" $HOME `x`"}, "C.UTF-8", SAMPLE_SETTINGS, 0, "it's \"quoted\" $HOME `x`"},
      {{"twelve chars"}, "C.UTF-8", short_settings, 0, "twelve chars"},
      {{"thirteen char"},
       "C.UTF-8",
       short_settings,
       1,
       "the text has 13 characters; the line length l in " + short_settings + " is 12"},
      {{"a snowman \u2603"}, "C.UTF-8", SAMPLE_SETTINGS, 1, lacks},
      {{"not \xff UTF-8"}, "C.UTF-8", SAMPLE_SETTINGS, 0, "not \xff UTF-8"},
      {{"cut caf\xc3"}, "C.UTF-8", SAMPLE_SETTINGS, 0, "cut caf\xc3"},
      {{"colour \x1b[31mred"},
       "C.UTF-8",
       SAMPLE_SETTINGS,
       1,
       "character 8 of the text is the control byte \\x1B"},
      {{"a\ttab"}, "C", SAMPLE_SETTINGS, 1, "control byte \\x09"},
      {{""}, "C.UTF-8", SAMPLE_SETTINGS, 1, "the text is empty"},
      {{"anything"}, "C.UTF-8", no_length, 1, "is 0: no line can go on the wall"},
      {{"anything"}, "C.UTF-8", broken, 1, "broken.ini, line 1: expected `key = value`"},
      {{"two", "words"}, "C.UTF-8", SAMPLE_SETTINGS, 2, "add takes one TEXT, in quotes"},
      {{}, "C.UTF-8", SAMPLE_SETTINGS, 2, "add needs the TEXT of the line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.empty() ? "no text" : c.text.back());
    temp_dir::write_file(wall, dos(numbered(1, 10)));
    std::vector<std::string> arguments =
        std::vector<std::string>{"wall", "add"} + c.text +
        std::vector<std::string>{"--data-dir", dir, "--settings", c.settings};
    Result got = run_tool(arguments, c.locale);
    EXPECT_EQ(got.status, c.status) << got.out;
    if (c.status == 0) {
      EXPECT_EQ(temp_dir::read_file(wall),
                dos(numbered(2, 10) + std::vector<std::string>{c.stored_or_message}));
      EXPECT_NE(got.out.find("as line 10, the newest"), std::string::npos) << got.out;
    } else {
      EXPECT_NE(got.out.find(c.stored_or_message), std::string::npos) << got.out;
      EXPECT_EQ(temp_dir::read_file(wall), dos(numbered(1, 10)));
    }
  }
  // With a record beside the wall, the line goes into it too, as the sysop's.
  char record[4096], error[256];
  ASSERT_TRUE(wall_files::record_path(dir.c_str(), record, sizeof record));
  ASSERT_TRUE(wall_record::open(record, error, sizeof error)) << error;
  wall_record::close();
  EXPECT_EQ(
      run_tool({"wall", "add", "for the record", "--data-dir", dir, "--settings", SAMPLE_SETTINGS})
          .status,
      0);
  Result history = run_tool({"wall", "history", "--data-dir", dir});
  EXPECT_EQ(history.status, 0) << history.out;
  EXPECT_NE(history.out.find("local  sysop\n        for the record\n"), std::string::npos)
      << history.out;
  // A wall that is not there yet starts as ten empty lines.
  std::filesystem::remove(wall);
  EXPECT_EQ(
      run_tool({"wall", "add", "first", "--data-dir", dir, "--settings", SAMPLE_SETTINGS}).status,
      0);
  EXPECT_EQ(temp_dir::read_file(wall),
            dos(std::vector<std::string>(9, "") + std::vector<std::string>{"first"}));
}

// `ln -s real link`: the wall and its record are the same through the link. A line that cannot
// be recorded is said, with exit code 1, by add and by history; a wall whose lines were never
// recorded is no "nothing stored".
TEST_F(DoorhostWallTool, AddAndHistorySayWhetherTheLineIsInTheRecord) {
  std::string real = dir + "/real";
  std::string link = dir + "/link";
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, link);
  Result added = run_tool(
      {"wall", "add", "through the link", "--data-dir", link, "--settings", SAMPLE_SETTINGS});
  EXPECT_EQ(added.status, 0) << added.out;
  Result history = run_tool({"wall", "history", "--data-dir", link});
  EXPECT_EQ(history.status, 0) << history.out;
  EXPECT_NE(history.out.find("local  sysop\n        through the link\n"), std::string::npos)
      << history.out;
  Result checked = run_tool(
      {"check", "--data-dir", link, "--settings", SAMPLE_SETTINGS, "--door", ZVKLINE_PEX_PATH});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find(", record " + link + "/ZVK!LINE.DB (1 line),"), std::string::npos)
      << checked.out;

  struct Case {
    const char* what;
    std::function<void(const std::string& data)> prepare;
    std::vector<std::string> command;
    int status;
    const char* message;
  };
  auto record_a_link = [&](const std::string& data) {
    temp_dir::write_file(dir + "/victim", "the sysop's own");
    std::filesystem::create_symlink(dir + "/victim", data + "/ZVK!LINE.DB");
  };
  auto wall_of_lines = [](const std::string& data) {
    temp_dir::write_file(data + "/ZVK!LINE.DAT", dos(numbered(1, 10)));
  };
  const Case cases[] = {
      {"add, the record a link",
       record_a_link,
       {"add", "not recorded", "--settings", SAMPLE_SETTINGS},
       1,
       "the line is on the wall but not in its record: record "},
      {"history, the record a link", record_a_link, {"history"}, 1, "is a symbolic link"},
      {"history, no record beside a wall of lines",
       wall_of_lines,
       {"history"},
       1,
       "though the wall holds 10 lines: they were never recorded"},
      {"history, no record and no line",
       [](const std::string&) {},
       {"history"},
       0,
       "no line was stored since it came"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = dir + "/case";
    temp_dir::remove(data);
    std::filesystem::create_directory(data);
    c.prepare(data);
    std::vector<std::string> arguments =
        std::vector<std::string>{"wall"} + c.command + std::vector<std::string>{"--data-dir", data};
    Result got = run_tool(arguments);
    EXPECT_EQ(got.status, c.status) << got.out;
    EXPECT_NE(got.out.find(c.message), std::string::npos) << got.out;
  }
  EXPECT_EQ(temp_dir::read_file(dir + "/victim"), "the sysop's own");
}

// `sudo doorhost wall add` on the service's data directory: the record it makes is the
// service's, so that the callers' lines still go into it.
TEST_F(DoorhostWallTool, ARecordThatRootMakesBelongsToTheDataDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes files for another user";
  constexpr uid_t service = 65534;  // nobody
  ASSERT_EQ(chown(dir.c_str(), service, service), 0);
  Result added =
      run_tool({"wall", "add", "by the sysop", "--data-dir", dir, "--settings", SAMPLE_SETTINGS});
  EXPECT_EQ(added.status, 0) << added.out;
  struct stat info {};
  ASSERT_EQ(stat((dir + "/ZVK!LINE.DB").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, service);
  EXPECT_EQ(info.st_gid, service);
}

}  // namespace
