// DOOR32.SYS as the BBS packages write it (Mystic, Synchronet, ENiGMA½, Maximus: CR LF or LF,
// blanks, lines left off), the file found by directory and in another letter case, and a clear
// message for every line that cannot be taken.

#include "doorhost/bbs/door32_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/doorhost/temp_dir.h"

namespace {

using door32_file::Comm;

struct Layout {
  const char* bbs;
  std::string text;
  Comm comm;
  int handle;
  const char* alias;
  int minutes;
  int node;
};

TEST(DoorhostDoor32File, TheLayoutsThatBbsPackagesWriteAreRead) {
  const Layout layouts[] = {
      {"Mystic, CR LF",
       "2\r\n5\r\n38400\r\nMystic 1.12 A48\r\n7\r\nJane "
       "Caller\r\njcaller\r\n100\r\n30\r\n1\r\n3\r\n",
       Comm::telnet, 5, "jcaller", 30, 3},
      {"Synchronet, LF", "2\n7\n115200\nSynchronet BBS 3.20\n12\nSysop Dan\nDan\n90\n59\n1\n2\n",
       Comm::telnet, 7, "Dan", 59, 2},
      {"ENiGMA, local, no trailing line end",
       "0\n-1\n0\nENiGMA-BBS\n1\nNu Skooler\nNuSkooler\n255\n120\n1\n4", Comm::local, -1,
       "NuSkooler", 120, 4},
      {"Maximus, blanks around values",
       "  2 \r\n 9\t\r\n38400\r\nMaximus 3.03\r\n1\r\nA B\r\n  the alias  \r\n10\r\n 15 \r\n1\r\n "
       "1 \r\n",
       Comm::telnet, 9, "the alias", 15, 1},
      {"lines left off at the end", "2\r\n4\r\n38400\r\nTiny BBS\r\n3\r\nReal\r\nhandle\r\n",
       Comm::telnet, 4, "handle", -1, 0},
      {"only the comm type", "0\n", Comm::local, -1, "", -1, 0},
      {"serial", "1\n1\n9600\n", Comm::serial, -1, "", -1, 0},
      {"a negative time left counts as none left", "0\n0\n0\nX\n1\nR\nA\n1\n-5\n1\n1\n",
       Comm::local, 0, "A", 0, 1},
      {"WWIV on Linux: local, its caller's socket on line 2, the time left in seconds",
       "0\n6\n38400\nWWIV 5.9.0\n1\nJane Caller\nJCALLER\n255\n15240\n1\n1\n", Comm::local, 6,
       "JCALLER", 15240, 1},
      {"local with no number on line 2", "0\nCOM1\n0\nX\n1\nR\nA\n", Comm::local, -1, "A", -1, 0},
      {"ENiGMA, socket -1 and time left -1 (not known)",
       "2\r\n-1\r\n38400\r\nENiGMA 0.0.14\r\n3\r\nNu\r\nnu\r\n20\r\n-1\r\n1\r\n2\r\n", Comm::telnet,
       -1, "nu", -1, 2},
      {"control characters in the alias are dropped", "0\n0\n0\nX\n1\nR\nev\x1b[2Jil\n",
       Comm::local, 0, "ev[2Jil", -1, 0},
  };
  for (const Layout& layout : layouts) {
    door32_file::DropFile drop;
    char error[256] = {};
    ASSERT_TRUE(
        door32_file::parse(layout.text.data(), layout.text.size(), drop, error, sizeof error))
        << layout.bbs << ": " << error;
    EXPECT_EQ(drop.comm, layout.comm) << layout.bbs;
    EXPECT_EQ(drop.handle, layout.handle) << layout.bbs;
    EXPECT_STREQ(drop.alias, layout.alias) << layout.bbs;
    EXPECT_EQ(drop.minutes_left, layout.minutes) << layout.bbs;
    EXPECT_EQ(drop.node, layout.node) << layout.bbs;
  }
}

TEST(DoorhostDoor32File, WhatCannotBeTakenIsNamedByItsLine) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "DOOR32.SYS is empty"},
      {"\r\n\r\n", "DOOR32.SYS is empty"},
      {"3\n5\n", "line 1 (comm type: 0 local, 1 serial, 2 telnet) is not a number from 0 to 2"},
      {"telnet\n5\n", "line 1 (comm type"},
      {"2\n", "says telnet (line 1 is 2) but has no line 2"},
      {"2\nfive\n", "line 2 (socket descriptor) is not a number"},
      {"2\n-2\n", "line 2 (socket descriptor) is not a number from -1 to 65535"},
      {"2\n5\n38400\nB\n1\nR\nA\n1\nlots\n", "line 9 (minutes left) is not a number"},
      {"2\n5\n38400\nB\n1\nR\nA\n1\n30\n1\nnode1\n", "line 11 (node number) is not a number"},
      {std::string("2\n5\0\n", 5), "line 2 holds a NUL byte"},
      // Cut to its first 255 characters, this line would read as 0 (local), not 2.
      {std::string(300, '0') + "2\n5\n", "line 1 is longer than 255 characters"},
      {"0\n\n\n\n\n\n" + std::string(256, 'a') + "\n", "line 7 is longer than 255 characters"},
  };
  for (const Case& c : cases) {
    door32_file::DropFile drop;
    char error[256] = {};
    EXPECT_FALSE(door32_file::parse(c.text.data(), c.text.size(), drop, error, sizeof error))
        << c.message;
    EXPECT_NE(std::string(error).find(c.message), std::string::npos) << "got: " << error;
  }
}

TEST(DoorhostDoor32File, TheFileIsFoundByDirectoryAndInAnyLetterCase) {
  std::string dir = temp_dir::make();
  ASSERT_FALSE(dir.empty());
  temp_dir::write_file(dir + "/DOOR32.SYS", "0\n\n\n\n\n\nupper\n");
  door32_file::DropFile drop;
  char error[256] = {};
  for (const std::string& given :
       {dir, dir + "/", dir + "/door32.sys", dir + "/Door32.Sys", dir + "/DOOR32.SYS"}) {
    EXPECT_TRUE(door32_file::load(given.c_str(), drop, error, sizeof error)) << given << error;
    EXPECT_STREQ(drop.alias, "upper") << given;
  }
  // Any file name that is there is taken as it is.
  temp_dir::write_file(dir + "/node3.drop", "0\n\n\n\n\n\nnamed\n");
  EXPECT_TRUE(door32_file::load((dir + "/node3.drop").c_str(), drop, error, sizeof error));
  EXPECT_STREQ(drop.alias, "named");

  std::string empty_dir = dir + "/empty";
  mkdir(empty_dir.c_str(), 0700);
  EXPECT_FALSE(door32_file::load(empty_dir.c_str(), drop, error, sizeof error));
  EXPECT_NE(std::string(error).find("no door32.sys (in any letter case) in the directory"),
            std::string::npos)
      << error;
  EXPECT_FALSE(door32_file::load((dir + "/missing/door32.sys").c_str(), drop, error, sizeof error));
  EXPECT_NE(std::string(error).find("cannot find the drop file"), std::string::npos) << error;
  temp_dir::remove(dir);
}

TEST(DoorhostDoor32File, AFileTooLargeForADropFileIsRefused) {
  std::string dir = temp_dir::make();
  temp_dir::write_file(dir + "/door32.sys", "0\n" + std::string(door32_file::file_limit, 'x'));
  door32_file::DropFile drop;
  char error[256] = {};
  EXPECT_FALSE(door32_file::load(dir.c_str(), drop, error, sizeof error));
  EXPECT_NE(std::string(error).find("not a DOOR32.SYS"), std::string::npos) << error;
  temp_dir::remove(dir);
}

}  // namespace
