// The drop files as BBS packages write them: DOOR32.SYS, DOOR.SYS in its 52-line and 31-line
// forms and DORINFOn.DEF, told apart by name and by content; truncated files, CR LF or LF,
// blank lines, odd nodes and time left, names in code page 437; every refusal names its line.

#include "doorhost/bbs/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "tests/doorhost/temp_dir.h"

namespace {

using drop_file::Form;
using drop_file::Graphics;
using Comm = door32_file::Comm;

// A DOOR.SYS of `count` lines as GAP laid it out, with some lines set; `end` ends each line.
std::string door_sys(const std::map<int, std::string>& set, int count, const char* end = "\r\n") {
  const std::map<int, std::string> layout = {
      {1, "COM1:"},  {2, "38400"},     {3, "8"},         {4, "1"},       {5, "38400"},
      {6, "Y"},      {7, "N"},         {8, "Y"},         {9, "Y"},       {10, "Jane Caller"},
      {11, "Town"},  {12, "555-0100"}, {13, "555-0100"}, {14, "SECRET"}, {15, "100"},
      {16, "12"},    {17, "12/24/26"}, {18, "3600"},     {19, "60"},     {20, "GR"},
      {21, "25"},    {22, "N"},        {26, "7"},        {27, "Z"},      {31, "9999"},
      {35, "Sysop"}, {36, "jcaller"},  {37, "00:00"},    {38, "Y"},      {52, "0"}};
  std::string text;
  for (int n = 1; n <= count; ++n) {
    auto given = set.find(n);
    auto usual = layout.find(n);
    text += given != set.end() ? given->second : usual != layout.end() ? usual->second : "";
    text += end;
  }
  return text;
}

std::string dorinfo(const std::string& port, const std::string& first, const std::string& last,
                    const std::string& graphics, const std::string& minutes,
                    const char* end = "\r\n") {
  const std::string lines[] = {"Dix Bates BBS",
                               "Dick",
                               "Dennison",
                               port,
                               "38400 BAUD,N,8,1",
                               "0",
                               first,
                               last,
                               "Middletown NY",
                               graphics,
                               "10",
                               minutes,
                               "-1"};
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

struct Written {
  const char* who;  // the package and what is special about the file
  const char* name;
  std::string text;
  Form form;
  Comm comm;
  int handle;
  const char* user;
  int minutes;
  int node;
  Graphics graphics;
};

TEST(DoorhostDropFile, TheFilesThatBbsPackagesWriteAreRead) {
  const Written files[] = {
      {"Synchronet DOOR32.SYS", "door32.sys",
       "2\r\n7\r\n115200\r\nSynchronet BBS 3.20\r\n12\r\nSysop "
       "Dan\r\nDan\r\n90\r\n59\r\n1\r\n2\r\n",
       Form::door32, Comm::telnet, 7, "Dan", 59, 2, Graphics::ansi},
      {"Mystic DOOR32.SYS, LF", "DOOR32.SYS",
       "2\n5\n38400\nMystic 1.12 A48\n7\nJane Caller\njcaller\n100\n30\n1\n3\n", Form::door32,
       Comm::telnet, 5, "jcaller", 30, 3, Graphics::ansi},
      {"ENiGMA DOOR32.SYS, socket -1", "DOOR32.SYS",
       "2\r\n-1\r\n115200\r\nENiGMA-BBS 0.0.14\r\n3\r\nNu "
       "Skooler\r\nNuSkooler\r\n255\r\n120\r\n1\r\n4\r\n",
       Form::door32, Comm::telnet, -1, "NuSkooler", 120, 4, Graphics::ansi},
      {"Maximus DOOR32.SYS, ASCII caller", "door32.sys",
       "2\r\n9\r\n38400\r\nMaximus 3.03\r\n1\r\nA B\r\nab\r\n10\r\n15\r\n0\r\n1\r\n", Form::door32,
       Comm::telnet, 9, "ab", 15, 1, Graphics::ascii},
      {"Talisman door32.sys, no node line", "door32.sys",
       "2\r\n11\r\n57600\r\nTalisman v0.54\r\n4\r\nSam Spade\r\nsam\r\n20\r\n90\r\n1\r\n",
       Form::door32, Comm::telnet, 11, "sam", 90, 0, Graphics::ansi},
      {"Synchronet DOOR.SYS, 52 lines", "DOOR.SYS", door_sys({{4, "2"}, {36, "Dan"}}, 52),
       Form::door_sys, Comm::serial, -1, "Dan", 60, 2, Graphics::ansi},
      {"Mystic DOOR.SYS, local, LF", "door.sys",
       door_sys({{1, "COM0:"}, {4, "5"}, {19, "45"}}, 52, "\n"), Form::door_sys, Comm::local, -1,
       "jcaller", 45, 5, Graphics::ansi},
      {"ENiGMA DOOR.SYS, no alias", "DOOR.SYS", door_sys({{4, "3"}, {36, ""}}, 52), Form::door_sys,
       Comm::serial, -1, "Jane Caller", 60, 3, Graphics::ansi},
      {"Talisman DOOR.SYS, 31 lines, no ANSI", "DOOR.SYS",
       door_sys({{4, "6"}, {20, "NG"}, {10, "Ren\x82 M\x81ller"}}, 31), Form::door_sys,
       Comm::serial, -1, "Ren\x82 M\x81ller", 60, 6, Graphics::ascii},
      {"Maximus DORINFO1.DEF", "DORINFO1.DEF", dorinfo("COM1", "JANE", "CALLER", "1", "30"),
       Form::dorinfo, Comm::serial, -1, "JANE CALLER", 30, 1, Graphics::ansi},
      {"Talisman dorinfo3.def, local, ASCII, LF", "dorinfo3.def",
       dorinfo("COM0", "Nu", "", "0", "-1", "\n"), Form::dorinfo, Comm::local, -1, "Nu", -1, 3,
       Graphics::ascii},
      {"Synchronet DORINFO12.DEF, time 0", "DORINFO12.DEF",
       dorinfo("COM2", "Fran\x87ois", "L\x82vy", "2", "0"), Form::dorinfo, Comm::serial, -1,
       "Fran\x87ois L\x82vy", 0, 12, Graphics::ansi},
      // Named otherwise: the content says which form it is.
      {"DOOR.SYS under another name", "drop.txt", door_sys({{4, "8"}}, 52), Form::door_sys,
       Comm::serial, -1, "jcaller", 60, 8, Graphics::ansi},
      {"DORINFO under another name", "info", dorinfo("COM1", "A", "B", "1", "5"), Form::dorinfo,
       Comm::serial, -1, "A B", 5, 0, Graphics::ansi},
      {"DOOR32.SYS under another name", "node.drop", "0\n-1\n0\nX\n1\nR\nrr\n1\n9\n1\n2\n",
       Form::door32, Comm::local, -1, "rr", 9, 2, Graphics::ansi},
      {"DOOR.SYS written in DOS text mode, a Ctrl-Z at its end", "DOOR.SYS",
       door_sys({{4, "4"}}, 52) + "\x1a", Form::door_sys, Comm::serial, -1, "jcaller", 60, 4,
       Graphics::ansi},
      {"DORINFO1.DEF, Ctrl-Z in place of its last line", "DORINFO1.DEF",
       "BBS\r\nS\r\nO\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nA\r\nB\r\nTown\r\n\x1a\r\n",
       Form::dorinfo, Comm::serial, -1, "A B", -1, 1, Graphics::unknown},
      {"DOOR32.SYS, a Ctrl-Z after line 9", "door32.sys",
       "0\r\n0\r\n0\r\nX\r\n1\r\nR\r\nz\r\n1\r\n9\x1a"
       "1\r\n",
       Form::door32, Comm::local, 0, "z", 9, 0, Graphics::unknown},
      {"DOOR.SYS cut off after line 12", "DOOR.SYS", door_sys({}, 12), Form::door_sys, Comm::serial,
       -1, "Jane Caller", -1, 1, Graphics::unknown},
      {"DOOR.SYS with huge time and blank node", "DOOR.SYS",
       door_sys({{4, ""}, {19, "99999"}, {20, ""}}, 52), Form::door_sys, Comm::serial, -1,
       "jcaller", 99999, 0, Graphics::unknown},
  };
  for (const Written& file : files) {
    drop_file::Drop drop;
    char error[512] = {};
    ASSERT_TRUE(
        drop_file::parse(file.name, file.text.data(), file.text.size(), drop, error, sizeof error))
        << file.who << ": " << error;
    EXPECT_EQ(drop.form, file.form) << file.who;
    EXPECT_EQ(drop.comm, file.comm) << file.who;
    EXPECT_EQ(drop.handle, file.handle) << file.who;
    EXPECT_STREQ(drop.user, file.user) << file.who;
    EXPECT_EQ(drop.minutes_left, file.minutes) << file.who;
    EXPECT_EQ(drop.node, file.node) << file.who;
    EXPECT_EQ(drop.graphics, file.graphics) << file.who;
  }
}

TEST(DoorhostDropFile, WhatCannotBeTakenIsNamedByItsFormAndLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"DOOR.SYS", "", "DOOR.SYS line 1 is empty"},
      {"DOOR.SYS", "\r\n\r\n", "DOOR.SYS line 1 is empty"},
      {"DOOR.SYS", door_sys({{1, "LOCAL"}}, 52), "DOOR.SYS line 1 (comm port) is not COM0"},
      {"DOOR.SYS", door_sys({{4, "-3"}}, 52),
       "DOOR.SYS line 4 (node number) is not a number from 0 to 65535: \"-3\""},
      {"DOOR.SYS", door_sys({{4, "70000"}}, 52), "DOOR.SYS line 4 (node number)"},
      {"DOOR.SYS", door_sys({{19, "lots"}}, 52), "DOOR.SYS line 19 (minutes left) is not a number"},
      {"DOOR.SYS", door_sys({{19, "-999999"}}, 31), "DOOR.SYS line 19 (minutes left)"},
      {"DOOR.SYS", door_sys({{7, std::string(300, 'x')}}, 52),
       "DOOR.SYS line 7 is longer than 255"},
      {"DOOR.SYS",
       door_sys({{12, std::string("5\0"
                                  "5",
                                  3)}},
                52),
       "DOOR.SYS line 12 holds a NUL byte"},
      {"DORINFO1.DEF", "BBS\r\nA\r\nB\r\n", "DORINFO1.DEF line 4 is missing"},
      {"DORINFO1.DEF", dorinfo("TELNET", "A", "B", "1", "5"),
       "DORINFO1.DEF line 4 (comm port) is not COM0"},
      {"DORINFO1.DEF", dorinfo("COM1", "A", "B", "1", "ten"),
       "DORINFO1.DEF line 12 (minutes left)"},
      {"door32.sys", "2\nfive\n", "DOOR32.SYS line 2 (socket descriptor) is not a number"},
      {"door32.sys", "", "DOOR32.SYS is empty"},
      {"something", "hello\nworld\n", "DOOR32.SYS line 1 (comm type"},
  };
  for (const Case& c : cases) {
    drop_file::Drop drop;
    char error[512] = {};
    EXPECT_FALSE(drop_file::parse(c.name, c.text.data(), c.text.size(), drop, error, sizeof error))
        << c.message;
    EXPECT_NE(std::string(error).find(c.message), std::string::npos)
        << "wanted: " << c.message << "\ngot: " << error;
  }
}

TEST(DoorhostDropFile, ADirectoryGivesItsDropFileAndTheNodeComesFromTheDorinfoName) {
  std::string dir = temp_dir::make();
  ASSERT_FALSE(dir.empty());
  char error[512] = {};
  drop_file::Drop drop;
  EXPECT_FALSE(drop_file::load(dir.c_str(), drop, error, sizeof error));
  EXPECT_NE(std::string(error).find("no drop file in the directory"), std::string::npos) << error;

  temp_dir::write_file(dir + "/DORINFO4.DEF", dorinfo("COM1", "A", "B", "1", "5"));
  ASSERT_TRUE(drop_file::load(dir.c_str(), drop, error, sizeof error)) << error;
  EXPECT_EQ(drop.form, Form::dorinfo);
  EXPECT_EQ(drop.node, 4);

  // DOOR.SYS beside it is taken first, DOOR32.SYS before both.
  temp_dir::write_file(dir + "/Door.Sys", door_sys({{4, "9"}}, 52));
  ASSERT_TRUE(drop_file::load(dir.c_str(), drop, error, sizeof error)) << error;
  EXPECT_EQ(drop.form, Form::door_sys);
  EXPECT_EQ(drop.node, 9);
  temp_dir::write_file(dir + "/door32.sys", "0\n0\n0\nX\n1\nR\nA\n1\n5\n1\n11\n");
  ASSERT_TRUE(drop_file::load(dir.c_str(), drop, error, sizeof error)) << error;
  EXPECT_EQ(drop.form, Form::door32);
  EXPECT_EQ(drop.node, 11);

  // A refusal from a file names the file.
  temp_dir::write_file(dir + "/door32.sys", "7\n");
  EXPECT_FALSE(drop_file::load(dir.c_str(), drop, error, sizeof error));
  EXPECT_NE(std::string(error).find(dir + "/door32.sys: DOOR32.SYS line 1"), std::string::npos)
      << error;
  temp_dir::remove(dir);
}

TEST(DoorhostDropFile, ThePasswordLineIsNeverTaken) {
  std::string text = door_sys({{14, "hunter2"}, {36, ""}, {10, ""}}, 52);
  drop_file::Drop drop;
  char error[512] = {};
  ASSERT_TRUE(drop_file::parse("DOOR.SYS", text.data(), text.size(), drop, error, sizeof error));
  EXPECT_STREQ(drop.user, "");
  EXPECT_EQ(std::string(drop.bbs).find("hunter2"), std::string::npos);
}

}  // namespace
