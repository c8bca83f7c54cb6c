// The node status files: the text form both ways, everything that is not a status file turned
// down, the listing of live visits only, the files another user's visits keep, which `who`
// cannot read and says so, and the run directory's checks.

#include "doorhost/server/node_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorhost/server/who.h"
#include "tests/doorhost/temp_dir.h"

namespace {

node_status::Status sample() {
  node_status::Status s;
  s.node = 7;
  s.pid = getpid();
  s.since = 1700000000;
  std::snprintf(s.peer, sizeof s.peer, "[::1]:40000");
  std::snprintf(s.door, sizeof s.door, "ZVK!LINE");
  std::snprintf(s.user, sizeof s.user, "jcaller");
  std::snprintf(s.terminal, sizeof s.terminal, "xterm-256color");
  s.columns = 80;
  s.rows = 25;
  return s;
}

TEST(DoorhostNodeStatus, TheTextFormReadsBackAsItWasWritten) {
  node_status::Status s = sample();
  char text[node_status::file_limit];
  size_t length = node_status::format(s, text, sizeof text);
  EXPECT_EQ(std::string(text, length),
            "node 7\npid " + std::to_string(getpid()) +
                "\nsince 1700000000\npeer [::1]:40000\ndoor ZVK!LINE\nuser jcaller\n"
                "terminal xterm-256color\nsize 80x25\n");
  node_status::Status back;
  ASSERT_TRUE(node_status::parse(text, length, back));
  EXPECT_EQ(back.node, 7);
  EXPECT_EQ(back.pid, getpid());
  EXPECT_EQ(back.since, 1700000000);
  EXPECT_STREQ(back.peer, "[::1]:40000");
  EXPECT_STREQ(back.door, "ZVK!LINE");
  EXPECT_STREQ(back.user, "jcaller");
  EXPECT_STREQ(back.terminal, "xterm-256color");
  EXPECT_EQ(back.columns, 80);
  EXPECT_EQ(back.rows, 25);

  // A user name with a line end or an escape cannot add a line or colour a listing.
  std::snprintf(s.user, sizeof s.user, "ev\nil\x1b[31m");
  length = node_status::format(s, text, sizeof text);
  ASSERT_TRUE(node_status::parse(text, length, back));
  EXPECT_STREQ(back.user, "evil[31m");
}

TEST(DoorhostNodeStatus, WhatIsNotAStatusFileIsTurnedDown) {
  const std::string cases[] = {
      "",
      "node 1\nsince 5\n",  // no pid
      "node 1\npid 5\n",    // no since
      "node x\npid 5\nsince 5\n",
      "node 70000\npid 5\nsince 5\n",
      "node 1\npid -4\nsince 5\n",
      "node 1\npid 5\nsince 5x\n",
      "node 1\npid 5\nsince 5\nsize 80by25\n",
      "node 1\npid 5\nsince 5\nsize 80x25x\n",
      "nodes\n",
      std::string("node 1\npid 5\0\nsince 5\n", 21),
      "node 1\npid 5\nsince 5\npeer " + std::string(200, 'p') + "\n",
      std::string(node_status::file_limit + 1, '\n'),
  };
  for (const std::string& text : cases) {
    node_status::Status s;
    EXPECT_FALSE(node_status::parse(text.data(), text.size(), s)) << testing::PrintToString(text);
  }
  node_status::Status s;
  std::string lenient = "pid 5\nsince 5\nfuture key\n\nnode 2";
  EXPECT_TRUE(node_status::parse(lenient.data(), lenient.size(), s));
  EXPECT_EQ(s.node, 2);
}

TEST(DoorhostNodeStatus, TheListingHoldsLiveVisitsByNodeAndLeavesTheRestAlone) {
  std::string dir = temp_dir::make();
  char run_dir[node_status::path_limit], error[256];
  ASSERT_TRUE(node_status::prepare_run_dir((dir + "/run").c_str(), run_dir, sizeof run_dir, error,
                                           sizeof error))
      << error;
  node_status::Status mine = sample();
  ASSERT_TRUE(node_status::publish(run_dir, mine, error, sizeof error)) << error;
  node_status::update_door("OTHER");
  // A second live visit (the parent of this test), a dead one, and files that are not status.
  node_status::Status other = sample();
  other.node = 2;
  other.pid = getppid();
  char text[node_status::file_limit];
  temp_dir::write_file(std::string(run_dir) + "/node." + std::to_string(other.pid),
                       std::string(text, node_status::format(other, text, sizeof text)));
  node_status::Status dead = sample();
  dead.node = 1;
  dead.pid = 4194303;
  temp_dir::write_file(std::string(run_dir) + "/node.4194303",
                       std::string(text, node_status::format(dead, text, sizeof text)));
  temp_dir::write_file(std::string(run_dir) + "/node.garbage", "\x01\x02\x03");
  temp_dir::write_file(std::string(run_dir) + "/unrelated", "pid 1\nsince 1\n");

  static node_status::Status listed[node_status::list_limit];
  int count = node_status::read_all(run_dir, listed, node_status::list_limit);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(listed[0].node, 2);
  EXPECT_EQ(listed[1].node, 7);
  EXPECT_STREQ(listed[1].door, "OTHER");

  node_status::withdraw();
  count = node_status::read_all(run_dir, listed, node_status::list_limit);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(listed[0].node, 2);
  temp_dir::remove(dir);
}

// As another user: root reads every file, so root's test looks as the user nobody; another
// user's test takes the right to read away from its own files instead.
struct OtherUser {
  explicit OtherUser(const std::string& path) : path(path) {
    if (geteuid() == 0) {
      root = seteuid(65534) == 0;
    } else {
      chmod(path.c_str(), 0);
    }
  }
  ~OtherUser() {
    if (root) {
      if (seteuid(0) != 0) std::abort();
    } else {
      chmod(path.c_str(), 0700);
    }
  }
  std::string path;
  bool root = false;
};

// A visit of another user (a service's) is online all the same: `who` must not say that none
// is, but that it cannot read it, and how to ask instead.
TEST(DoorhostNodeStatus, StatusFilesThisUserCannotReadAreNamedNotPassedOver) {
  std::string dir = temp_dir::make();
  chmod(dir.c_str(), 0755);
  std::string run_dir = dir + "/run";
  ASSERT_EQ(mkdir(run_dir.c_str(), 0755), 0);
  if (geteuid() == 0) {
    OtherUser as_other(dir);
    if (access(run_dir.c_str(), X_OK) != 0) {
      temp_dir::remove(dir);
      GTEST_SKIP() << "the user nobody cannot reach " << dir << " (a private TMPDIR)";
    }
  }
  node_status::Status other = sample();
  other.pid = getppid();
  char text[node_status::file_limit];
  std::string file = run_dir + "/node." + std::to_string(other.pid);
  temp_dir::write_file(file, std::string(text, node_status::format(other, text, sizeof text)));
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  static node_status::Status listed[node_status::list_limit];
  node_status::Unread unread;
  std::FILE* out = std::tmpfile();
  int status = 0;
  {
    OtherUser as_other(geteuid() == 0 ? run_dir : file);
    EXPECT_EQ(node_status::read_all(run_dir.c_str(), listed, node_status::list_limit, &unread), 0);
    status = who::list(run_dir.c_str(), out);
  }
  EXPECT_EQ(unread.files, 1);
  EXPECT_EQ(unread.directory_errno, 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::ftell(out), 0L) << "who said no nodes online";
  std::fclose(out);

  // A run directory this user may not read at all.
  ASSERT_EQ(chmod(run_dir.c_str(), 0700), 0);
  {
    OtherUser as_other(run_dir);
    EXPECT_EQ(node_status::read_all(run_dir.c_str(), listed, node_status::list_limit, &unread), 0);
  }
  EXPECT_EQ(unread.directory_errno, EACCES);
  // None at all: no visit has run, and nothing is missed.
  EXPECT_EQ(
      node_status::read_all((dir + "/none").c_str(), listed, node_status::list_limit, &unread), 0);
  EXPECT_EQ(unread.files, 0);
  EXPECT_EQ(unread.directory_errno, 0);
  temp_dir::remove(dir);
}

TEST(DoorhostNodeStatus, TheRunDirectoryMustBeAPrivateDirectory) {
  std::string dir = temp_dir::make();
  char run_dir[node_status::path_limit], error[256];
  ASSERT_TRUE(node_status::prepare_run_dir((dir + "/made").c_str(), run_dir, sizeof run_dir, error,
                                           sizeof error));
  struct stat info {};
  ASSERT_EQ(stat(run_dir, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  temp_dir::write_file(dir + "/file", "x");
  EXPECT_FALSE(node_status::prepare_run_dir((dir + "/file").c_str(), run_dir, sizeof run_dir, error,
                                            sizeof error));
  EXPECT_NE(std::string(error).find("is not a directory"), std::string::npos) << error;
  ASSERT_EQ(symlink((dir + "/made").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_FALSE(node_status::prepare_run_dir((dir + "/link").c_str(), run_dir, sizeof run_dir, error,
                                            sizeof error))
      << "a link could lead the status files anywhere";
  EXPECT_FALSE(node_status::prepare_run_dir((dir + "/none/deeper").c_str(), run_dir, sizeof run_dir,
                                            error, sizeof error));
  EXPECT_NE(std::string(error).find("cannot create the run directory"), std::string::npos);
  temp_dir::remove(dir);
}

}  // namespace
