// The InterBBS link of the real program against areas that crashmail keeps: posts that
// crashwrite wrote and crashmail tossed are merged by `doorhost interbbs import` into the wall
// and the record, once per data directory; a visit posts the line it stores (the tosser's scan
// exports it) and its own post never comes onto the wall a second time; what fails after the
// wall file is written is told, with a failing exit, and the line stays.

#include "doorhost/wall/ftn/interbbs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/wall/wall_record.h"
#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/wall/ftn_board.h"

namespace {

using ftn_board::Board;

const std::string down = "\x1b[B", enter = "\r", frame = "\xfe[\"";

struct Visit {
  int status = -1;
  std::string out, log;
};

// One `doorhost COMMAND` visit on pipes that adds `line` and leaves.
Visit visit_adding(const std::vector<std::string>& arguments, const std::string& line) {
  Visit result;
  net_fixture::Process process;
  int to_door[2], from_door[2];
  if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0) return result;
  if (!process.start(arguments, to_door[0], from_door[1])) return result;
  close(to_door[0]);
  close(from_door[1]);
  auto read_until = [&](const std::string& what, size_t from) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30'000);
    while (result.out.find(what, from) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      pollfd waiting{from_door[0], POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      char bytes[8192];
      ssize_t got = read(from_door[0], bytes, sizeof bytes);
      if (got <= 0) break;
      result.out.append(bytes, static_cast<size_t>(got));
    }
    return result.out.find(what, from) != std::string::npos;
  };
  auto say = [&](const std::string& bytes) {
    ssize_t sent = write(to_door[1], bytes.data(), bytes.size());
    (void)sent;
  };
  if (read_until("leave", 0)) {
    say(enter);
    if (read_until(frame, 0)) {
      size_t at = result.out.size();
      say(line + "\r");
      if (read_until("leave", at)) say(down + down + enter);
    }
  }
  int status = process.finish(30'000);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.log = process.log;
  close(to_door[1]);
  close(from_door[0]);
  return result;
}

std::vector<std::string> stdio_visit(const Board& board, const std::string& data,
                                     const std::vector<std::string>& extra = {}) {
  std::vector<std::string> arguments = {"stdio", "--delay-scale", "0"};
  for (const std::string& option : net_fixture::door_options(data, data + "/../run"))
    arguments.push_back(option);
  arguments.insert(arguments.end(), {"--interbbs", board.link_file()});
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

std::string tool(const std::string& arguments, int& status) {
  std::string output;
  status =
      ftn_board::run(std::string("LC_ALL=C.UTF-8 '") + DOORHOST_PATH + "' " + arguments, output);
  return output;
}

std::vector<std::string> wall_lines(const std::string& data) {
  std::string bytes = temp_dir::read_file(data + "/ZVK!LINE.DAT");
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

size_t count_on_wall(const std::string& data, const std::string& line) {
  size_t found = 0;
  for (const std::string& text : wall_lines(data)) found += text == line;
  return found;
}

// Every file of the area whose bytes hold `text`.
int area_files_holding(const Board& board, const std::string& text) {
  int found = 0;
  std::string folder = board.jam ? board.dir + "/area" : board.area();
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    found += temp_dir::read_file(entry.path()).find(text) != std::string::npos;
  return found;
}

class WallInterbbs : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& dir : dirs) temp_dir::remove(dir);
  }
  Board& board(const std::string& name, bool jam, ftn_board::Sending sending) {
    boards.emplace_back();
    EXPECT_TRUE(ftn_board::make(boards.back(), name, "99:1/1", jam, {"99:1/2"}, sending));
    dirs.push_back(boards.back().dir);
    return boards.back();
  }
  std::vector<Board> boards;
  std::vector<std::string> dirs;
};

TEST_F(WallInterbbs, ImportMergesWhatCrashmailTossedIntoEitherKindOfAreaOncePerDataDirectory) {
  for (bool jam : {false, true}) {
    boards.reserve(4);
    Board& a = board(jam ? "Board J" : "Board M", jam, ftn_board::Sending::none);
    struct Case {
      ftn_board::Post post;
      std::vector<std::string> shown;  // the wall lines it gives, none when skipped
    };
    ftn_board::Post plain;
    plain.lines = {"hello from three"};
    // crashwrite's MSGID serial comes from the clock: each post is sent from its own address,
    // so that posts written in the same second still differ.
    ftn_board::Post three;
    three.from = "99:1/4";
    three.author = "Poet";
    three.lines = {"roses", "violets", "ansi"};
    ftn_board::Post anonymous;  // no Author: line, as broken senders do: other readers skip it
    anonymous.from = "99:1/5";
    anonymous.raw_body = "Source: Board Three\rOneliner: nobody wrote this\r";
    ftn_board::Post bare;
    bare.from = "99:1/6";
    bare.with_msgid = false;
    bare.lines = {"no msgid here"};
    const Case cases[] = {
        {plain, {"hello from three"}},
        {three, {"roses violets ansi"}},  // one post, one line
        {anonymous, {}},
        {bare, {"no msgid here"}},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
      std::string output;
      ASSERT_TRUE(ftn_board::toss(a, c.post, output)) << output;
      expected.insert(expected.end(), c.shown.begin(), c.shown.end());
    }
    int status = -1;
    std::string out =
        tool("interbbs import --interbbs " + a.link_file() + " --data-dir " + a.data_dir(), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("merged 3 lines from 3 new posts of " + a.area()), std::string::npos) << out;
    EXPECT_NE(out.find(": the post has no Author: line; skipped"), std::string::npos) << out;
    std::vector<std::string> wall = wall_lines(a.data_dir());
    ASSERT_EQ(wall.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(wall.end() - 3, wall.end()), expected);
    // The sysop sees who wrote each line and where; the record has the origin and MSGID.
    std::string list = tool("wall list --data-dir " + a.data_dir(), status);
    EXPECT_NE(list.find(" 8  hello from three    (Tester, Board Three)"), std::string::npos)
        << list;
    EXPECT_NE(list.find(" 9  roses violets ansi    (Poet, Board Three)"), std::string::npos)
        << list;
    std::string history = tool("wall history 2 --data-dir " + a.data_dir(), status);
    EXPECT_EQ(status, 0) << history;
    EXPECT_NE(history.find("remote from 99:1/4.0  Poet @ Board Three  MSGID 99:1/4.0 "),
              std::string::npos)
        << history;
    EXPECT_NE(history.find("remote from 99:1/6.0  Tester @ Board Three\n        no msgid here"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.find("hello from three"), std::string::npos)
        << "only the newest two: " << history;

    // Once read, a post stays read: across runs, and even when a tosser puts it in twice.
    out =
        tool("interbbs import --interbbs " + a.link_file() + " --data-dir " + a.data_dir(), status);
    EXPECT_NE(out.find("merged 0 lines from 0 new posts"), std::string::npos) << out;
    if (!jam) {
      std::filesystem::copy_file(a.area() + "/2.msg", a.area() + "/9.msg");
      out = tool("interbbs import --interbbs " + a.link_file() + " --data-dir " + a.data_dir(),
                 status);
      EXPECT_NE(out.find("merged 0 lines from 0 new posts"), std::string::npos) << out;
      EXPECT_NE(out.find("(1 seen before"), std::string::npos) << out;
    }
    EXPECT_EQ(wall_lines(a.data_dir()), wall);
    // The sysop's delete takes a line off the wall and out of the record's view.
    out = tool("wall delete 10 --data-dir " + a.data_dir(), status);
    EXPECT_EQ(status, 0) << out;
    history = tool("wall history 2 --data-dir " + a.data_dir(), status);
    EXPECT_EQ(history.find("no msgid here"), std::string::npos) << history;
    EXPECT_NE(history.find("        roses violets ansi\n"), std::string::npos) << history;
    // The sysop's list with the link merges what came since first.
    ftn_board::Post late;
    late.from = "99:1/7";
    late.lines = {"came late"};
    ASSERT_TRUE(ftn_board::toss(a, late, out)) << out;
    out = tool("wall list --interbbs " + a.link_file() + " --data-dir " + a.data_dir(), status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("10  came late    (Tester, Board Three)"), std::string::npos) << out;
    // Another data directory keeps its own read position, so its wall gets them all.
    std::string other = a.dir + "/other-data";
    std::filesystem::create_directory(other);
    out = tool("interbbs import --interbbs " + a.link_file() + " --data-dir " + other, status);
    EXPECT_NE(out.find("merged 4 lines"), std::string::npos) << out;
  }
}

TEST_F(WallInterbbs, AVisitPostsItsLineAndItsOwnPostNeverShowsTwice) {
  Board& a = board("Board A", false, ftn_board::Sending::tosser_scan);
  Visit visit = visit_adding(stdio_visit(a, a.data_dir(), {"-N", "5"}), "my own line");
  EXPECT_EQ(visit.status, 0) << visit.log;
  EXPECT_EQ(count_on_wall(a.data_dir(), "my own line"), 1u);
  // The post is written after the visit, by its sender: one message in the area in the
  // InterBBS layout, exported by the scan to the link.
  ASSERT_TRUE(ftn_board::wait_sent(a));
  EXPECT_EQ(area_files_holding(a, "Oneliner: my own line"), 1);
  EXPECT_EQ(area_files_holding(a, "Source: Board A"), 1);
  EXPECT_EQ(area_files_holding(a, "Author: Anonymous"), 1);
  EXPECT_FALSE(std::filesystem::is_empty(a.dir + "/pkt")) << "the scan made a packet for 99:1/2";
  int status = -1;
  std::string history = tool("wall history --data-dir " + a.data_dir(), status);
  EXPECT_NE(history.find("local, node 5, stdio  Anonymous @ Board A  MSGID 99:1/1 "),
            std::string::npos)
      << history;
  std::string out =
      tool("interbbs import --interbbs " + a.link_file() + " --data-dir " + a.data_dir(), status);
  EXPECT_NE(out.find("merged 0 lines from 0 new posts"), std::string::npos) << out;
  EXPECT_NE(out.find("(1 seen before"), std::string::npos) << out;
  EXPECT_EQ(count_on_wall(a.data_dir(), "my own line"), 1u);

  // A caller whose BBS names him in DOOR32.SYS posts under his alias.
  std::string node = a.dir + "/node1";
  std::filesystem::create_directory(node);
  temp_dir::write_file(node + "/DOOR32.SYS",
                       "0\r\n0\r\n38400\r\nMystic\r\n7\r\nJane Caller\r\njcaller\r\n100\r\n30\r\n"
                       "1\r\n2\r\n");
  std::vector<std::string> arguments = stdio_visit(a, a.data_dir());
  arguments[0] = "door32";
  arguments.insert(arguments.begin() + 1, node);
  visit = visit_adding(arguments, "line of jane");
  EXPECT_EQ(visit.status, 0) << visit.log;
  ASSERT_TRUE(ftn_board::wait_sent(a));
  EXPECT_EQ(area_files_holding(a, "Author: jcaller"), 1);
  EXPECT_EQ(count_on_wall(a.data_dir(), "line of jane"), 1u);
}

TEST_F(WallInterbbs, WhatFailsAfterTheWallIsWrittenIsToldAndTheLineStays) {
  struct Case {
    const char* what;
    bool area_gone;
    const char* after_post;           // empty: none
    std::string record;               // bytes of the record file made beforehand; empty: none
    int status;                       // the visit's
    std::vector<std::string> told;    // by the visit, at its end
    std::vector<std::string> logged;  // by the sender afterwards, in the --log file
  };
  const Case cases[] = {
      {"after-post fails",
       false,
       "/bin/false",
       "",
       0,
       {},
       {"after-post `/bin/false` failed with exit status 1", ", for the post 99:1/1 "}},
      // No record: moved aside whole, a new one made, and the visit goes on as it would.
      {"the record is no database",
       false,
       "",
       std::string(8192, 'Z'),
       0,
       {"damaged or not a wall record (file is not a database). It was moved aside as"},
       {}},
      {"the area is gone",
       true,
       "",
       "",
       1,
       {"nothing was merged", "it was not posted: its MSGID could not be kept",
        "/gone/.zvkline-msgid"},
       {}},
  };
  for (const Case& c : cases) {
    Board& a = board("Board F", false, ftn_board::Sending::none);
    std::string link = "area = " + (c.area_gone ? a.dir + "/gone" : a.area()) +
                       "\nformat = msg\naddress = 99:1/1\nbbs = Board F\n";
    if (c.after_post[0] != '\0') link += std::string("after-post = ") + c.after_post + "\n";
    temp_dir::write_file(a.link_file(), link);
    if (!c.record.empty()) temp_dir::write_file(a.data_dir() + "/ZVK!LINE.DB", c.record);
    std::string log = a.dir + "/doorhost.log";
    Visit visit =
        visit_adding(stdio_visit(a, a.data_dir(), {"--log", log}), "kept whatever happens");
    EXPECT_EQ(visit.status, c.status) << c.what << ": " << visit.log;
    for (const std::string& told : c.told)
      EXPECT_NE(visit.log.find(told), std::string::npos) << c.what << ": " << visit.log;
    EXPECT_EQ(count_on_wall(a.data_dir(), "kept whatever happens"), 1u) << c.what;
    ASSERT_TRUE(ftn_board::wait_sent(a)) << c.what;
    std::string logged = temp_dir::read_file(log);
    for (const std::string& line : c.logged)
      EXPECT_NE(logged.find(line), std::string::npos) << c.what << ": " << logged;
    if (!c.area_gone && c.record.empty()) {
      // A post that was stored before its after-post failed is known as our own.
      EXPECT_EQ(area_files_holding(a, "Oneliner: kept whatever happens"), 1) << c.what;
      int status = -1;
      std::string out = tool(
          "interbbs import --interbbs " + a.link_file() + " --data-dir " + a.data_dir(), status);
      EXPECT_NE(out.find("merged 0 lines"), std::string::npos) << c.what << ": " << out;
      EXPECT_EQ(count_on_wall(a.data_dir(), "kept whatever happens"), 1u) << c.what;
    }
    if (!c.record.empty()) {
      std::vector<std::string> aside;
      for (const std::string& name : temp_dir::names(a.data_dir()))
        if (name.rfind("ZVK!LINE.DB.damaged-", 0) == 0) aside.push_back(name);
      ASSERT_EQ(aside.size(), 1u) << c.what;
      EXPECT_EQ(temp_dir::read_file(a.data_dir() + "/" + aside[0]), c.record) << "kept as it was";
      int status = -1;
      std::string history = tool("wall history --data-dir " + a.data_dir(), status);
      EXPECT_EQ(status, 0) << history;
      EXPECT_NE(history.find("kept whatever happens"), std::string::npos) << history;
      EXPECT_EQ(area_files_holding(a, "Oneliner: kept whatever happens"), 1) << "posted";
    }
  }
}

TEST_F(WallInterbbs, ARecordLockedByAnotherProgramIsToldAndTheLineStays) {
  Board& a = board("Board K", false, ftn_board::Sending::tosser_scan);
  std::string record = a.data_dir() + "/ZVK!LINE.DB";
  char error[1024];
  ASSERT_TRUE(wall_record::open(record.c_str(), error, sizeof error)) << error;
  wall_record::close();
  sqlite3* other = nullptr;  // as a sysop's sqlite3 shell in the middle of a change
  ASSERT_EQ(sqlite3_open(record.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Visit visit = visit_adding(stdio_visit(a, a.data_dir()), "kept while locked");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(visit.status, 1) << visit.log;
  EXPECT_NE(visit.log.find("record " + record), std::string::npos) << visit.log;
  EXPECT_NE(visit.log.find("locked by another process"), std::string::npos) << visit.log;
  EXPECT_EQ(count_on_wall(a.data_dir(), "kept while locked"), 1u);
  // Not posted, since its MSGID could not be kept; nothing comes back twice later.
  EXPECT_EQ(area_files_holding(a, "kept while locked"), 0);
}

TEST_F(WallInterbbs, ATosserThatHangsKeepsNoCallerWaiting) {
  Board& a = board("Board H", false, ftn_board::Sending::none);
  // The after-post command waits on a FIFO until the test lets it go.
  std::string fifo = a.dir + "/hold";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  temp_dir::write_file(a.link_file(), "area = " + a.area() +
                                          "\nformat = msg\naddress = 99:1/1\nbbs = Board H\n"
                                          "after-post = cat " +
                                          fifo + "\n");
  // The first caller's visit ends while its after-post hangs; the second stores meanwhile.
  Visit first = visit_adding(stdio_visit(a, a.data_dir()), "first, its tosser hangs");
  EXPECT_EQ(first.status, 0) << first.log;
  Visit second = visit_adding(stdio_visit(a, a.data_dir()), "second, meanwhile");
  EXPECT_EQ(second.status, 0) << second.log;
  EXPECT_EQ(count_on_wall(a.data_dir(), "first, its tosser hangs"), 1u);
  EXPECT_EQ(count_on_wall(a.data_dir(), "second, meanwhile"), 1u);
  EXPECT_GT(ftn_board::sender_at_work(a), 0) << "the sender waits in the after-post";
  // Let every after-post go (the sender runs one for each round of posts it writes).
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ftn_board::wait_sent(a, 10) && std::chrono::steady_clock::now() < end) {
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  EXPECT_TRUE(ftn_board::wait_sent(a, 0));
  EXPECT_EQ(area_files_holding(a, "Oneliner: first, its tosser hangs"), 1);
  EXPECT_EQ(area_files_holding(a, "Oneliner: second, meanwhile"), 1);
}

// The sysop's `interbbs send` as root on an area the mailer's user keeps: what it writes there
// is that user's, as the service's visits would have left it. Needs root (CI runs as root).
TEST_F(WallInterbbs, RootsSenderWritesAsTheAreasOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "writing as the area's owner needs root";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this system has no user nobody to own an area";
  Board& a = board("Board R", false, ftn_board::Sending::none);
  chmod(a.dir.c_str(), 0755);
  interbbs::Link link;
  char error[8192] = {}, msgid[interbbs::msgid_limit] = {};
  ASSERT_TRUE(interbbs::read_link(a.link_file().c_str(), link, error, sizeof error)) << error;
  ASSERT_TRUE(interbbs::new_msgid(link, msgid, sizeof msgid, error, sizeof error)) << error;
  ASSERT_TRUE(interbbs::queue_post(link, "R", "sent by root", msgid, error, sizeof error)) << error;
  // As the service's visit leaves the area: every file the mailer's user's.
  std::filesystem::path area = a.area();
  for (const auto& entry : std::filesystem::directory_iterator(area))
    ASSERT_EQ(chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chown(area.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  int status = -1;
  std::string out = tool("interbbs send --interbbs " + a.link_file(), status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("sent 1 post, 0 waiting"), std::string::npos) << out;
  EXPECT_EQ(area_files_holding(a, "Oneliner: sent by root"), 1);
  for (const auto& entry : std::filesystem::directory_iterator(area)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    EXPECT_EQ(info.st_uid, nobody->pw_uid) << entry.path();
  }
}

TEST_F(WallInterbbs, ALinkFileThatCannotServeIsRefusedBeforeAnyCaller) {
  Board& a = board("Board L", false, ftn_board::Sending::none);
  temp_dir::write_file(a.dir + "/no-area.ini", "format = msg\naddress = 99:1/1\nbbs = L\n");
  struct Case {
    std::string arguments;
    int status;
    std::string told;
  };
  const Case cases[] = {
      {"interbbs import --data-dir " + a.data_dir(), 2, "needs the link: --interbbs FILE"},
      {"interbbs --interbbs " + a.link_file(), 2, "needs a command: interbbs import"},
      {"interbbs export --interbbs " + a.link_file(), 2, "unexpected argument \"export\""},
      {"interbbs import --interbbs " + a.dir + "/none.ini --data-dir " + a.data_dir(), 1,
       a.dir + "/none.ini"},
      {"interbbs import --interbbs " + a.dir + "/no-area.ini --data-dir " + a.data_dir(), 1,
       a.dir + "/no-area.ini"},
      {"wall list --interbbs " + a.dir + "/no-area.ini --data-dir " + a.data_dir(), 1,
       a.dir + "/no-area.ini"},
      {"wall delete 3 --interbbs " + a.link_file() + " --data-dir " + a.data_dir(), 2,
       "--interbbs goes with list and history"},
  };
  for (const Case& c : cases) {
    int status = -1;
    std::string out = tool(c.arguments, status);
    EXPECT_EQ(status, c.status) << c.arguments << ": " << out;
    EXPECT_NE(out.find(c.told), std::string::npos) << c.arguments << ": " << out;
  }
  net_fixture::Process visit;
  std::vector<std::string> arguments = stdio_visit(a, a.data_dir());
  arguments.back() = a.dir + "/no-area.ini";
  ASSERT_TRUE(visit.start(arguments));
  EXPECT_EQ(WEXITSTATUS(visit.finish()), 1);
  EXPECT_NE(visit.log.find(a.dir + "/no-area.ini"), std::string::npos) << visit.log;
  // The server will not start watching an area whose folder is not there.
  temp_dir::write_file(a.dir + "/gone.ini", "area = " + a.dir +
                                                "/gone/area\nformat = msg\naddress = 99:1/1\n"
                                                "bbs = L\n");
  net_fixture::Server server;
  EXPECT_FALSE(
      server.start_server({"--interbbs", a.dir + "/gone.ini"}, a.data_dir(), a.dir + "/run"));
  EXPECT_EQ(WEXITSTATUS(server.finish()), 1);
  EXPECT_NE(server.log.find("cannot watch the InterBBS area's folder " + a.dir + "/gone/area"),
            std::string::npos)
      << server.log;
}

}  // namespace
