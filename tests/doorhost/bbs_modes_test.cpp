// The door as BBS packages start it: `doorhost door32` with the caller's socket handed over (a
// real socketpair) or on standard I/O, the drop file's node, alias and time left, its refusals;
// `doorhost stdio` on pipes; `doorhost connect` to a port a BBS opened for the door.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;

const std::string down = "\x1b[B", enter = "\r";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The far end of a visit's byte stream: a socket or a pipe pair, read and written by the test.
struct Peer {
  int in = -1;   // what the visit sends
  int out = -1;  // what the visit reads
  std::string text;

  ~Peer() {
    if (in >= 0) close(in);
    if (out >= 0 && out != in) close(out);
  }
  void send(const std::string& bytes) {
    ssize_t sent = write(out, bytes.data(), bytes.size());
    (void)sent;
  }
  bool read_some(int timeout_ms) {
    pollfd waiting{in, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0) return true;
    char bytes[8192];
    ssize_t got = read(in, bytes, sizeof bytes);
    if (got <= 0) return false;
    text.append(bytes, static_cast<size_t>(got));
    return true;
  }
  bool wait_text(const std::string& what, int timeout_ms = wait_limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (text.find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !read_some(20))
        return text.find(what) != std::string::npos;
    }
    return true;
  }
  // Adds a line through the menu and leaves.
  bool add_line_and_leave(const std::string& line) {
    if (!wait_text("leave")) return false;
    send(enter);
    if (!wait_text("\xfe[\"")) return false;
    send(line + "\r\n");
    size_t seen = text.size();
    if (!wait_text(line)) return false;
    // The wall is shown again, then the menu.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
    while (text.find("leave", seen) == std::string::npos && std::chrono::steady_clock::now() < end)
      read_some(20);
    send(down + down + enter);
    return true;
  }
};

class DoorhostBbsModes : public ::testing::Test, protected temp_dir::VisitFolders {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(make_folders());
    node_dir = dir + "/node3";
    mkdir(node_dir.c_str(), 0700);
  }
  void TearDown() override { remove_folders(); }

  std::vector<std::string> arguments(std::vector<std::string> head) {
    for (const std::string& option : door_options(data, run)) head.push_back(option);
    head.push_back("--delay-scale");
    head.push_back("0");
    return head;
  }

  std::string door32(int comm, int handle, int minutes, int node) {
    return std::to_string(comm) + "\r\n" + std::to_string(handle) +
           "\r\n38400\r\nMystic 1.12 A48\r\n7\r\nJane Caller\r\njcaller\r\n100\r\n" +
           std::to_string(minutes) + "\r\n1\r\n" + std::to_string(node) + "\r\n";
  }

  std::string node_dir;
};

TEST_F(DoorhostBbsModes, Door32ServesTheTelnetSocketABbsHandsOver) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The BBS wrote the drop file in upper case; the door is given the node's directory.
  temp_dir::write_file(node_dir + "/DOOR32.SYS", door32(2, pair[1], 30, 3));
  Process visit;
  // The BBS keeps its own descriptor of the caller's socket, as it does to go on after the door.
  ASSERT_TRUE(visit.start(arguments({"door32", node_dir}), -1, -1, pair[1]));
  Peer bbs;
  bbs.in = bbs.out = pair[0];
  ASSERT_TRUE(bbs.wait_text("leave")) << visit.log;
  EXPECT_EQ(bbs.text.find("\xff\xfb"), std::string::npos) << "the BBS negotiated already";

  auto [listing, status] = run_plain({"who", "--run-dir", run});
  EXPECT_NE(listing.find("3     local"), std::string::npos) << listing;
  EXPECT_NE(listing.find("jcaller"), std::string::npos) << listing;

  // Telnet commands in the caller's bytes are taken out; IAC IAC is one FF.
  bbs.send(enter);
  ASSERT_TRUE(bbs.wait_text("\xfe[\""));
  const char typed[] =
      "via\xff\xfb\x1f"
      "door\xff\xff"
      "32\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0\r\n";
  bbs.send(std::string(typed, sizeof typed - 1));
  ASSERT_TRUE(
      bbs.wait_text("viadoor\xff\xff"
                    "32"))
      << "the FF echoes doubled";
  ASSERT_TRUE(bbs.wait_text("leave"));
  bbs.send(down + down + enter);
  int exit_status = visit.finish();
  ASSERT_TRUE(WIFEXITED(exit_status)) << visit.log;
  EXPECT_EQ(WEXITSTATUS(exit_status), 0) << visit.log;
  std::string file = temp_dir::read_file(wall);
  EXPECT_TRUE(ends_with(file,
                        "\r\nviadoor\xff"
                        "32\r\n"))
      << file;
  EXPECT_TRUE(node_pids(run).empty());
  // The socket is the BBS's: the door shut neither direction of it.
  bbs.text.clear();
  ASSERT_EQ(write(pair[1], "back at the BBS", 15), 15);
  EXPECT_TRUE(bbs.wait_text("back at the BBS"));
  bbs.send("caller");
  char got[16] = {};
  EXPECT_EQ(read(pair[1], got, sizeof got), 6);
  close(pair[1]);
}

TEST_F(DoorhostBbsModes, Door32LocalRunsOnStandardIoAndTheTimeLeftEndsTheVisit) {
  // Comm type 0: the visit is on the standard descriptors; no time left ends it with a notice.
  temp_dir::write_file(node_dir + "/door32.sys", door32(0, 0, 0, 5));
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  Process visit;
  ASSERT_TRUE(
      visit.start(arguments({"door32", "-D", node_dir + "/door32.sys"}), to_door[0], from_door[1]));
  close(to_door[0]);
  close(from_door[1]);
  Peer bbs;
  bbs.in = from_door[0];
  bbs.out = to_door[1];
  ASSERT_TRUE(bbs.wait_text("Your time is up")) << visit.log;
  int status = visit.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5) << "time up";
}

TEST_F(DoorhostBbsModes, Door32RefusesWhatItCannotServe) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  struct Case {
    std::string drop;
    const char* message;
  };
  const Case cases[] = {
      {door32(1, 1, 30, 1), "gives a serial line (comm type 1)"},
      {door32(2, pipe_fds[0], 30, 1), "which is not a socket this process inherited"},
      {door32(2, 250, 30, 1), "socket 250, which is not a socket this process inherited"},
      {door32(2, -1, 30, 1), "Run `doorhost stdio` where the BBS puts the caller on standard I/O"},
      {"9\r\n", "line 1 (comm type"},
  };
  for (const Case& c : cases) {
    temp_dir::write_file(node_dir + "/door32.sys", c.drop);
    auto [text, status] = run_plain(arguments({"door32", node_dir}));
    EXPECT_EQ(status, 1) << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  auto [text, status] = run_plain(arguments({"door32", dir + "/nowhere/door32.sys"}));
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("cannot find the drop file"), std::string::npos) << text;
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_FALSE(access(wall.c_str(), F_OK) == 0) << "no visit, no wall";
}

TEST_F(DoorhostBbsModes, StdioServesPipesAndAHangUpLeavesTheWallWhole) {
  for (bool hang_up : {false, true}) {
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
    Process visit;
    ASSERT_TRUE(visit.start(arguments({"stdio", "-N", "9"}), to_door[0], from_door[1]));
    close(to_door[0]);
    close(from_door[1]);
    Peer bbs;
    bbs.in = from_door[0];
    bbs.out = to_door[1];
    std::string before = temp_dir::read_file(wall);
    if (hang_up) {
      ASSERT_TRUE(bbs.wait_text("leave"));
      bbs.send(enter);
      ASSERT_TRUE(bbs.wait_text("\xfe[\""));
      bbs.send("never stored");
      close(bbs.out);
      bbs.out = -1;
    } else {
      ASSERT_TRUE(bbs.add_line_and_leave("from stdio")) << visit.log;
    }
    int status = visit.finish();
    ASSERT_TRUE(WIFEXITED(status)) << visit.log;
    EXPECT_EQ(WEXITSTATUS(status), hang_up ? 3 : 0) << visit.log;
    std::string after = temp_dir::read_file(wall);
    if (hang_up) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_TRUE(ends_with(after, "\r\nfrom stdio\r\n")) << after;
    }
  }
}

// A save that fails (the file size limit of a full disk) in a stdio visit whose BBS hangs up
// right after the caller's Enter: the reason on stderr and a failed exit, not a quiet 3.
TEST_F(DoorhostBbsModes, AStdioVisitThatCannotSaveSaysSoHoweverItEnds) {
  std::string wall_text;
  for (int i = 1; i <= 10; ++i)
    wall_text += "line " + std::to_string(i) + std::string(60, '-') + "\r\n";
  mkdir(data.c_str(), 0700);
  temp_dir::write_file(wall, wall_text);
  ASSERT_EQ(temp_dir::read_file(wall), wall_text);
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  Process visit;
  ASSERT_TRUE(visit.start(arguments({"stdio"}), to_door[0], from_door[1]));
  close(to_door[0]);
  close(from_door[1]);
  rlimit limit{400, 400};
  ASSERT_EQ(prlimit(visit.pid, RLIMIT_FSIZE, &limit, nullptr), 0);
  Peer bbs;
  bbs.in = from_door[0];
  bbs.out = to_door[1];
  ASSERT_TRUE(bbs.wait_text("leave"));
  bbs.send(enter);
  ASSERT_TRUE(bbs.wait_text("\xfe[\""));
  bbs.send("a line the disk cannot take" + enter);
  close(bbs.out);
  bbs.out = -1;
  int status = visit.finish();
  ASSERT_TRUE(WIFEXITED(status)) << visit.log;
  EXPECT_EQ(WEXITSTATUS(status), 1) << visit.log;
  EXPECT_NE(visit.log.find("could not save"), std::string::npos) << visit.log;
  EXPECT_EQ(temp_dir::read_file(wall), wall_text);
}

TEST_F(DoorhostBbsModes, SequencesTypedIntoALineLeaveOnlyTheTextAroundThem) {
  // An OSC title, a DCS request and a CSI colour inside the line, sent in pieces that break
  // each of them in the middle (a moment apart, so that the visit reads them one by one).
  const std::vector<std::string> pieces = {"ab\x1b]0;TI",
                                           "TLE\x07"
                                           "c\x1bP1$r",
                                           "0m\x1b\\d\x1b[3",
                                           "1me\xc3\xa9"
                                           "f\x1b_x",
                                           "y\x1b\\g\r"};
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  Process visit;
  ASSERT_TRUE(visit.start(arguments({"stdio"}), to_door[0], from_door[1]));
  close(to_door[0]);
  close(from_door[1]);
  Peer bbs;
  bbs.in = from_door[0];
  bbs.out = to_door[1];
  ASSERT_TRUE(bbs.wait_text("leave"));
  bbs.send(enter);
  ASSERT_TRUE(bbs.wait_text("\xfe[\""));
  for (const std::string& piece : pieces) {
    bbs.send(piece);
    bbs.read_some(60);
  }
  ASSERT_TRUE(
      bbs.wait_text("abcde\x82"
                    "fg"));
  // The wall is shown again, then the menu.
  size_t seen = bbs.text.find("fg");
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
  while (bbs.text.find("leave", seen) == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    bbs.read_some(20);
  bbs.send(down + down + enter);
  int status = visit.finish();
  ASSERT_TRUE(WIFEXITED(status)) << visit.log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << visit.log;
  std::string after = temp_dir::read_file(wall);
  EXPECT_TRUE(ends_with(after,
                        "\r\nabcde\x82"
                        "fg\r\n"))
      << after;
}

TEST_F(DoorhostBbsModes, ConnectRunsTheVisitOnThePortTheBbsOpened) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  Process visit;
  ASSERT_TRUE(visit.start(arguments({"connect", "127.0.0.1:" + std::to_string(port)})));
  Peer bbs;
  bbs.in = bbs.out = accept(listener, nullptr, nullptr);
  ASSERT_GE(bbs.in, 0);
  close(listener);
  ASSERT_TRUE(bbs.add_line_and_leave("over the door port"));
  int status = visit.finish();
  ASSERT_TRUE(WIFEXITED(status)) << visit.log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << visit.log;
  std::string after = temp_dir::read_file(wall);
  EXPECT_TRUE(ends_with(after, "\r\nover the door port\r\n")) << after;

  // Nobody listening: a clear message.
  auto [text, code] = run_plain(arguments({"connect", "127.0.0.1:" + std::to_string(port)}));
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("cannot connect to 127.0.0.1:"), std::string::npos) << text;
}

}  // namespace
