// The door under a BBS that runs it as ENiGMA½'s door module does: on standard I/O in a
// pseudo-terminal (io: stdio), or in a pseudo-terminal nobody reads while the door connects back
// to a loopback port the BBS listens on (io: socket, {srvPort}), with the DOOR32.SYS it writes
// (comm type 2, socket -1) and the user's name on the command line. A caller sits behind each.
// The log goes to a file, and once to a stand-in system logger.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/doorhost/bbs_callers.h"
#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;
using namespace bbs_callers;

class DoorhostEnigmaHarness : public ::testing::Test, protected temp_dir::VisitFolders {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(make_folders());
    log = dir + "/doorhost.log";
    node_dir = dir + "/node1";
    mkdir(node_dir.c_str(), 0700);
  }
  void TearDown() override { remove_folders(); }

  // The args of the module's config: the door options, the log, no pauses.
  std::vector<std::string> arguments(std::vector<std::string> head) {
    for (const std::string& option : door_options(data, run)) head.push_back(option);
    for (const char* option : {"--delay-scale", "0", "--log"}) head.push_back(option);
    head.push_back(log);
    return head;
  }

  // The DOOR32.SYS that ENiGMA½ writes: telnet, but no socket to inherit.
  std::string enigma_door32(const std::string& user, int node) {
    return "2\r\n-1\r\n115200\r\nENiGMA-BBS 0.0.14\r\n1\r\n" + user + "\r\n" + user +
           "\r\n10\r\n60\r\n1\r\n" + std::to_string(node) + "\r\n";
  }

  std::string log, node_dir;
};

TEST_F(DoorhostEnigmaHarness, ACallerInEachModeAddsALineAndTheLogNamesBoth) {
  PtyDoor on_stdio;
  ASSERT_TRUE(on_stdio.start(arguments({"stdio", "-N", "1", "--user", "Jane"})));
  DoorPort port;
  ASSERT_TRUE(port.open());
  PtyDoor on_socket;  // its terminal is nobody's: ENiGMA½ shows only the socket
  ASSERT_TRUE(on_socket.start(arguments({"connect", "localhost:" + std::to_string(port.port), "-N",
                                         "2", "--user", "Bob", "--peer", "203.0.113.9"})));
  Reader socket_caller;
  socket_caller.fd = port.take();
  ASSERT_GE(socket_caller.fd, 0) << "the door connected back";

  ASSERT_TRUE(on_stdio.terminal.wait_text("leave"));
  ASSERT_TRUE(socket_caller.wait_text("leave"));
  auto [listing, status] = run_plain({"who", "--run-dir", run});
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("1     stdio"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2     203.0.113.9"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Jane"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Bob"), std::string::npos) << listing;

  ASSERT_TRUE(on_stdio.terminal.add_line_and_leave("from the pty"));
  ASSERT_TRUE(socket_caller.add_line_and_leave("from the door port"));
  int stdio_status = on_stdio.finish();
  int socket_status = on_socket.finish();
  ASSERT_TRUE(WIFEXITED(stdio_status) && WIFEXITED(socket_status));
  EXPECT_EQ(WEXITSTATUS(stdio_status), 0) << on_stdio.terminal.text;
  EXPECT_EQ(WEXITSTATUS(socket_status), 0) << on_socket.terminal.text;
  close(socket_caller.fd);

  std::string file = temp_dir::read_file(wall);
  EXPECT_NE(file.find("\r\nfrom the pty\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\r\nfrom the door port\r\n"), std::string::npos) << file;
  std::string lines = temp_dir::read_file(log);
  for (const char* line :
       {"node 1 user Jane peer stdio came in (stdio)", "node 1 user Jane peer stdio left after",
        "node 2 user Bob peer 203.0.113.9 came in (raw)",
        "node 2 user Bob peer 203.0.113.9 left after"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
  EXPECT_NE(lines.find(": left the door\n"), std::string::npos) << lines;
  EXPECT_EQ(on_stdio.terminal.text.find(" came in "), std::string::npos)
      << "the log lines never reach the caller's terminal";
}

TEST_F(DoorhostEnigmaHarness, AVisitThatCannotStartTellsTheLogAndTheCaller) {
  // A file where the data directory should be: no visit can use it.
  temp_dir::write_file(dir + "/blocked", "not a directory");
  data = dir + "/blocked";
  temp_dir::write_file(node_dir + "/DOOR32.SYS", enigma_door32("NuSkooler", 4));

  struct Case {
    const char* mode;
    std::vector<std::string> head;
    bool connects_back;
    const char* logged;  // the reason in the log
    const char* caller;  // what the caller reads
  };
  const Case cases[] = {
      {"stdio",
       {"stdio", "-N", "3"},
       false,
       "node 3 peer stdio: the door cannot start: cannot use "
       "the data directory",
       "The door cannot start: cannot use the data directory"},
      {"connect",
       {"connect", "localhost:PORT", "-N", "5"},
       true,
       "node 5 peer localhost:PORT: the door cannot start: cannot use the data directory",
       "The door cannot start: cannot use the data directory"},
      {"door32, socket -1",
       {"door32", "DROP"},
       false,
       "node 4 user NuSkooler peer local: the door cannot start: DOOR32.SYS line 2 gives socket -1",
       "The door cannot start: the BBS handed over no connection the door can use. Tell the "
       "sysop."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DoorPort port;
    ASSERT_TRUE(port.open());
    std::string port_text = std::to_string(port.port);
    std::vector<std::string> head;
    for (std::string word : c.head) {
      if (word == "localhost:PORT") word = "localhost:" + port_text;
      if (word == "DROP") word = node_dir;
      head.push_back(word);
    }
    PtyDoor door;
    ASSERT_TRUE(door.start(arguments(head)));
    Reader caller;
    caller.fd = c.connects_back ? port.take() : door.terminal.fd;
    ASSERT_GE(caller.fd, 0);
    EXPECT_TRUE(caller.wait_text(c.caller)) << caller.text;
    int status = door.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    if (c.connects_back) {
      caller.drain();
      close(caller.fd);
    }
    // One plain line for the caller: the sysop's wording is in the log, not beside it.
    EXPECT_EQ(caller.text.find("doorhost:"), std::string::npos) << caller.text;
    EXPECT_EQ(caller.text.find("Tell the sysop."), caller.text.rfind("Tell the sysop."));
    std::string logged = c.logged;
    size_t at = logged.find("PORT");
    if (at != std::string::npos) logged.replace(at, 4, port_text);
    std::string lines = temp_dir::read_file(log);
    EXPECT_NE(lines.find(logged), std::string::npos) << lines;
  }
  std::string lines = temp_dir::read_file(log);
  EXPECT_NE(lines.find("Run `doorhost stdio`"), std::string::npos) << "the sysop reads the way out";
  EXPECT_NE(lines.find("`doorhost connect localhost:PORT`"), std::string::npos);
}

}  // namespace

namespace {

// A socket bridge hands over plain bytes: FFh is a character, sent and stored once.
TEST_F(DoorhostEnigmaHarness, ARawSocketCarriesFFOnceBothWays) {
  for (const char* socket_kind : {"raw", "telnet"}) {
    SCOPED_TRACE(socket_kind);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    temp_dir::write_file(node_dir + "/door32.sys",
                         "2\r\n" + std::to_string(pair[1]) +
                             "\r\n38400\r\nBridge\r\n1\r\nR\r\nbridged\r\n10\r\n60\r\n1\r\n6\r\n");
    Process visit;
    ASSERT_TRUE(
        visit.start(arguments({"dropfile", node_dir, "--socket", socket_kind}), -1, -1, pair[1]));
    Reader bridge;
    bridge.fd = pair[0];
    ASSERT_TRUE(bridge.wait_text("leave")) << visit.log;
    bridge.send(enter);
    ASSERT_TRUE(bridge.wait_text("\xfe[\""));
    size_t typed_at = bridge.text.size();
    bool raw = std::string(socket_kind) == "raw";
    // Over telnet the byte is escaped as IAC IAC; raw, it is the byte itself.
    bridge.send(raw ? "ff\xff"
                      "ff\r"
                    : "tt\xff\xff"
                      "tt\r");
    ASSERT_TRUE(bridge.wait_text(raw ? "ff\xff"
                                       "ff"
                                     : "tt\xff\xff"
                                       "tt",
                                 typed_at));
    std::string echoed = bridge.text.substr(typed_at);
    if (raw) {
      EXPECT_EQ(echoed.find("\xff\xff"), std::string::npos) << "not doubled";
    }
    ASSERT_TRUE(bridge.wait_text("leave", typed_at));
    bridge.send(down + down + enter);
    int status = visit.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << visit.log;
    std::string file = temp_dir::read_file(wall);
    EXPECT_NE(file.find(raw ? "\r\nff\xff"
                              "ff\r\n"
                            : "\r\ntt\xff"
                              "tt\r\n"),
              std::string::npos)
        << file;
    // The bridge's socket is left open for it.
    ASSERT_EQ(write(pair[1], "back", 4), 4);
    EXPECT_TRUE(bridge.wait_text("back", typed_at));
    close(pair[0]);
    close(pair[1]);
  }
}

// logrotate moves the server's log and sends SIGHUP: the server writes on in a new file.
TEST_F(DoorhostEnigmaHarness, TheTelnetServerOpensItsLogAgainOnSighup) {
  Server server;
  ASSERT_TRUE(server.start_server({"--log", log, "--delay-scale", "0"}, data, run));
  std::string lines = temp_dir::read_file(log);
  EXPECT_NE(lines.find("listening on 127.0.0.1:"), std::string::npos) << lines;
  std::string rotated = log + ".1";
  ASSERT_EQ(rename(log.c_str(), rotated.c_str()), 0);
  ASSERT_EQ(kill(server.pid, SIGHUP), 0);
  ASSERT_TRUE(server.wait_log("the log file was opened again")) << server.log;
  RawClient caller;
  ASSERT_TRUE(caller.connect_to(server.port));
  ASSERT_TRUE(caller.wait_text("leave"));
  caller.send(down + down + enter);
  ASSERT_TRUE(caller.wait_closed());
  ASSERT_TRUE(server.wait_log("disconnected after")) << server.log;
  std::string fresh = temp_dir::read_file(log);
  EXPECT_NE(fresh.find(" connected\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("disconnected after"), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("listening on"), std::string::npos) << fresh;
  EXPECT_EQ(temp_dir::read_file(rotated).find(" connected\n"), std::string::npos);
  EXPECT_TRUE(server.alive()) << "SIGHUP with a log file does not stop the server";
  kill(server.pid, SIGTERM);
  server.finish();
}

}  // namespace

namespace {

// The BBS closes the pseudo-terminal when the caller goes: the door's log line says so.
TEST_F(DoorhostEnigmaHarness, ACallerWhoHangsUpIsLoggedAndTheWallStaysWhole) {
  PtyDoor door;
  ASSERT_TRUE(door.start(arguments({"stdio", "-N", "7", "--user", "Gone"})));
  ASSERT_TRUE(door.terminal.wait_text("leave"));
  std::string before = temp_dir::read_file(wall);
  door.terminal.send(enter);
  ASSERT_TRUE(door.terminal.wait_text("\xfe[\""));
  door.terminal.send("never stored");
  close(door.terminal.fd);
  door.terminal.fd = -1;
  door.terminal.ended = true;
  int status = door.finish();
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 3)) << status;
  EXPECT_EQ(temp_dir::read_file(wall), before);
  std::string lines = temp_dir::read_file(log);
  EXPECT_NE(lines.find("node 7 user Gone peer stdio left after"), std::string::npos) << lines;
  EXPECT_NE(lines.find("hung up"), std::string::npos) << lines;
}

}  // namespace

namespace {

// The wall's directory goes away during the visit: the line cannot be stored, and the sysop's
// log says so with the node.
TEST_F(DoorhostEnigmaHarness, ASaveThatFailsIsLoggedWithTheNode) {
  PtyDoor door;
  ASSERT_TRUE(door.start(arguments({"stdio", "-N", "8", "--user", "Late"})));
  ASSERT_TRUE(door.terminal.wait_text("leave"));
  temp_dir::remove(data);
  ASSERT_TRUE(door.terminal.add_line_and_leave("lost on the way"));
  int status = door.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << door.terminal.text;
  std::string lines = temp_dir::read_file(log);
  EXPECT_NE(lines.find("node 8 user Late peer stdio: the visit failed: "), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("node 8 user Late peer stdio left after"), std::string::npos) << lines;
}

}  // namespace

namespace {

// DOOR.SYS and DORINFOn.DEF callers come on standard I/O; the node and the name are the drop
// file's, shown by `doorhost who` in UTF-8 and written to the log.
TEST_F(DoorhostEnigmaHarness, DropfileServesDoorSysAndDorinfoCallersOnStandardIo) {
  std::string door_sys;
  for (int n = 1; n <= 52; ++n) {
    const char* line = n == 1    ? "COM1:"
                       : n == 4  ? "5"
                       : n == 10 ? "Ren\x82 Caller"
                       : n == 19 ? "30"
                       : n == 20 ? "GR"
                       : n == 36 ? "r\x82n\x82"
                                 : "";
    door_sys += std::string(line) + "\r\n";
  }
  const std::string dorinfo =
      "BBS\r\nDick\r\nD\r\nCOM0\r\n38400 BAUD,N,8,1\r\n0\r\nFRAN\x80OIS\r\nL\r\nTown\r\n1\r\n10\r\n"
      "20\r\n-1\r\n";
  struct Case {
    const char* file;
    std::string text;
    const char* row;   // the start of the node's row in `doorhost who`
    const char* user;  // as `who` and the log show it
  };
  const Case cases[] = {
      {"DOOR.SYS", door_sys, "5     stdio", "r\xc3\xa9n\xc3\xa9"},
      {"dorinfo3.def", dorinfo, "3     local", "FRAN\xc3\x87OIS L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string node = dir + "/node-" + c.file;
    mkdir(node.c_str(), 0700);
    temp_dir::write_file(node + "/" + c.file, c.text);
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
    Process visit;
    ASSERT_TRUE(
        visit.start(arguments({"dropfile", node, "--user", "ignored"}), to_door[0], from_door[1]));
    close(to_door[0]);
    close(from_door[1]);
    Reader caller;
    caller.fd = from_door[0];
    ASSERT_TRUE(caller.wait_text("leave")) << visit.log;
    auto [listing, status] = run_plain({"who", "--run-dir", run});
    EXPECT_NE(listing.find(c.row), std::string::npos) << listing;
    EXPECT_NE(listing.find(c.user), std::string::npos) << listing;
    EXPECT_EQ(listing.find("ignored"), std::string::npos) << "the drop file's name wins";
    ssize_t sent = write(to_door[1], "\x1b[B\x1b[B\r", 7);
    EXPECT_EQ(sent, 7);
    int end = visit.finish();
    close(to_door[1]);
    close(from_door[0]);
    ASSERT_TRUE(WIFEXITED(end));
    EXPECT_EQ(WEXITSTATUS(end), 0) << visit.log;
    std::string lines = temp_dir::read_file(log);
    EXPECT_NE(lines.find(std::string(" user ") + c.user + " peer "), std::string::npos) << lines;
  }
}

}  // namespace

namespace {

// A UTF-8 caller and a code page 437 caller behind the same set-up, in both of the module's
// modes: each types accented letters and box characters in his own character set, the wall
// keeps them in code page 437, and each sees the other's line in his own character set.
TEST_F(DoorhostEnigmaHarness, UtfEightAndCodePageCallersSeeAndStoreTheSameCharacters) {
  const std::string utf8_line =
      "na\xc3\xafve \xe2\x94\x80\xe2\x94\xa4 caf\xc3\xa9";  // naïve ─┤ café
  const std::string cp437_of_utf8_line = "na\x8bve \xc4\xb4 caf\x82";
  const std::string cp437_line = "M\x81ller \xb3 gar\x87on";  // Müller │ garçon
  const std::string utf8_of_cp437_line = "M\xc3\xbcller \xe2\x94\x82 gar\xc3\xa7on";

  struct Visit {
    const char* who;
    bool on_stdio;  // else connect-back
    bool utf8;
    std::string types;
    std::string sees_first;  // the earlier caller's line, as this caller's terminal gets it
  };
  const Visit visits[] = {
      {"a UTF-8 caller on stdio", true, true, utf8_line, ""},
      {"a code page 437 caller on the door port", false, false, cp437_line, cp437_of_utf8_line},
      {"a UTF-8 caller on the door port", false, true, "", utf8_of_cp437_line},
      {"a code page 437 caller on stdio", true, false, "", cp437_of_utf8_line},
  };
  for (const Visit& v : visits) {
    SCOPED_TRACE(v.who);
    DoorPort port;
    ASSERT_TRUE(port.open());
    PtyDoor door;
    ASSERT_TRUE(door.start(arguments(
        v.on_stdio ? std::vector<std::string>{"stdio", "-N", "1"}
                   : std::vector<std::string>{"connect", "localhost:" + std::to_string(port.port),
                                              "-N", "2"})));
    Reader socket_caller;
    Reader& caller = v.on_stdio ? door.terminal : socket_caller;
    if (!v.on_stdio) {
      socket_caller.fd = port.take();
      ASSERT_GE(socket_caller.fd, 0);
    }
    caller.answer = v.utf8 ? utf8_answer : cp437_answer;
    ASSERT_TRUE(caller.wait_text("leave")) << caller.text;
    if (!v.sees_first.empty()) {
      EXPECT_NE(caller.text.find(v.sees_first), std::string::npos);
    }
    if (!v.types.empty()) {
      ASSERT_TRUE(caller.add_line_and_leave(v.types));
    } else {
      caller.send(down + down + enter);
    }
    int status = door.finish();
    if (!v.on_stdio) close(socket_caller.fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << door.terminal.text;
  }
  std::string file = temp_dir::read_file(wall);
  EXPECT_TRUE(file.find("\r\n" + cp437_of_utf8_line + "\r\n" + cp437_line + "\r\n") !=
              std::string::npos)
      << file;
}

}  // namespace

namespace {

// --log syslog reaches the system logger's socket: a stand-in logger listens on /dev/log in a
// mount namespace of the visit's own (so the machine's /dev stays as it is). Needs the right to
// make a mount namespace; skipped where there is none.
TEST_F(DoorhostEnigmaHarness, SyslogGetsTheReasonWithTheNode) {
  std::string fake_dev = dir + "/dev";
  mkdir(fake_dev.c_str(), 0755);
  int logger = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(logger, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string log_socket = fake_dev + "/log";
  ASSERT_LT(log_socket.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", log_socket.c_str());
  ASSERT_EQ(bind(logger, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  temp_dir::write_file(fake_dev + "/null", "");
  std::vector<std::string> head = {"stdio",         "-N", "4", "--user", "Sy", "--log", "syslog",
                                   "--delay-scale", "0"};
  for (const std::string& option : door_options(dir + "/blocked", run)) head.push_back(option);
  temp_dir::write_file(dir + "/blocked", "not a directory");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    bool isolated =
        unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount("/dev/null", (fake_dev + "/null").c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        mount(fake_dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) == 0;
    if (!isolated) _exit(77);
    std::vector<char*> argv;
    static std::string program = DOORHOST_PATH;
    argv.push_back(program.data());
    for (std::string& argument : head) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  std::string got;
  pollfd waiting{logger, POLLIN, 0};
  if (poll(&waiting, 1, wait_limit_ms) > 0) {
    char datagram[2048];
    ssize_t length = recv(logger, datagram, sizeof datagram, 0);
    if (length > 0) got.assign(datagram, static_cast<size_t>(length));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(logger);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // <29>: facility daemon, level notice; the tag is doorhost with its pid.
  EXPECT_EQ(got.rfind("<29>", 0), 0u) << got;
  EXPECT_NE(got.find(" doorhost["), std::string::npos) << got;
  EXPECT_NE(got.find("]: node 4 user Sy peer stdio: the door cannot start: cannot use the data "
                     "directory"),
            std::string::npos)
      << got;
}

}  // namespace

namespace {

// The plug-in goes away while the server runs (a sysop replacing it): the next node cannot load
// it, and both the caller and the log say so, with the node.
TEST_F(DoorhostEnigmaHarness, ATelnetNodeThatCannotLoadTheDoorTellsItsCallerAndTheLog) {
  std::string door = dir + "/ZVK!LINE.PEX";
  temp_dir::write_file(door, temp_dir::read_file(ZVKLINE_PEX_PATH));
  Server server;
  ASSERT_TRUE(server.start_server({"--door", door, "--log", log, "--delay-scale", "0"}, data, run));
  ASSERT_EQ(unlink(door.c_str()), 0);
  RawClient caller;
  ASSERT_TRUE(caller.connect_to(server.port));
  EXPECT_TRUE(caller.wait_text("The door cannot start: ")) << caller.text;
  EXPECT_TRUE(caller.wait_text(". Tell the sysop.\r\n")) << caller.text;
  EXPECT_TRUE(caller.wait_closed());
  ASSERT_TRUE(server.wait_log("disconnected after")) << server.log;
  std::string lines = temp_dir::read_file(log);
  EXPECT_NE(lines.find("node 1 peer 127.0.0.1:"), std::string::npos) << lines;
  EXPECT_NE(lines.find(": the door cannot start: "), std::string::npos) << lines;
  EXPECT_NE(lines.find(door), std::string::npos) << "the log names the file" << lines;
  kill(server.pid, SIGTERM);
  server.finish();
}

}  // namespace

namespace {

// A BBS that hands over the caller's socket (Maximus, Mystic): a visit that cannot start tells
// the caller on that socket and leaves it open for the BBS.
TEST_F(DoorhostEnigmaHarness, AHandedSocketGetsTheLineAndStaysOpen) {
  temp_dir::write_file(dir + "/blocked", "not a directory");
  data = dir + "/blocked";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  temp_dir::write_file(node_dir + "/DOOR32.SYS",
                       "2\r\n" + std::to_string(pair[1]) +
                           "\r\n38400\r\nMaximus 3.03\r\n1\r\nA B\r\nab\r\n10\r\n15\r\n1\r\n9\r\n");
  Process visit;
  ASSERT_TRUE(visit.start(arguments({"door32", node_dir}), -1, -1, pair[1]));
  Reader caller;
  caller.fd = pair[0];
  EXPECT_TRUE(caller.wait_text("\r\nThe door cannot start: cannot use the data directory"))
      << caller.text;
  int status = visit.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(visit.log.find("doorhost: cannot use the data directory"), std::string::npos)
      << "stderr is the BBS's, not the caller's: the reason stays there" << visit.log;
  EXPECT_NE(temp_dir::read_file(log).find("node 9 user ab peer local: the door cannot start"),
            std::string::npos);
  ASSERT_EQ(write(pair[1], "menu", 4), 4);
  EXPECT_TRUE(caller.wait_text("menu")) << "the BBS goes on with its caller";
  close(pair[0]);
  close(pair[1]);
}

}  // namespace

namespace {

// Under a BBS whose door terminal is also its stderr, the sysop's warnings about the settings go
// to the log alone: the caller never reads them, with or without a screen clear after them.
TEST_F(DoorhostEnigmaHarness, SettingsWarningsGoToTheLogNotTheCallersScreen) {
  std::string settings = dir + "/zvkline.ini";
  std::string sample = temp_dir::read_file(SAMPLE_SETTINGS);
  size_t colour = sample.find("\nc = ");
  ASSERT_NE(colour, std::string::npos);
  sample.replace(colour, sample.find('\n', colour + 1) - colour, "\nc = 99");
  temp_dir::write_file(settings, sample);
  std::vector<std::string> head = arguments({"stdio", "-N", "2"});
  for (size_t i = 0; i + 1 < head.size(); ++i)
    if (head[i] == "--settings") head[i + 1] = settings;
  PtyDoor door;
  ASSERT_TRUE(door.start(head));
  ASSERT_TRUE(door.terminal.wait_text("leave")) << door.terminal.text;
  door.terminal.send(down + down + enter);
  int status = door.finish();
  ASSERT_TRUE(WIFEXITED(status)) << door.terminal.text;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(door.terminal.text.find("warning"), std::string::npos) << door.terminal.text;
  std::string lines = temp_dir::read_file(log);
  EXPECT_NE(lines.find("warning: settings file " + settings), std::string::npos) << lines;
  EXPECT_NE(lines.find("key c: 99"), std::string::npos) << lines;
}

}  // namespace
