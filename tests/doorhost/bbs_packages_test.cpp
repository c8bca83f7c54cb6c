// The door run as each BBS package runs a native Linux door, replayed from what the package
// itself writes and hands over (read in its public source or documentation): the drop file's
// name, folder and lines, the descriptor or terminal the caller is on, the working folder and
// the environment. In each the caller reaches the menu, stores a line that the wall's record
// keeps with his alias, and the visit ends with exit code 0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/doorhost/bbs_callers.h"
#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;
using namespace bbs_callers;

// A caller whose terminal never answers the cursor question: his screen is code page 437.
const std::string no_answer = "";
const std::string cp437_frame = "\xfe[\"", utf8_frame = "\xe2\x96\xa0[\"";

// doorhost started as a BBS starts it without a terminal: standard input and output given (the
// BBS's own, or /dev/null), the folder it runs in, the descriptors it leaves open.
struct BbsChild {
  pid_t pid = -1;
  ~BbsChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start(const std::vector<std::string>& arguments, int in_fd, int out_fd,
             const std::vector<int>& keep, const std::string& folder) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(in_fd, STDIN_FILENO);
      dup2(out_fd, STDOUT_FILENO);
      for (int fd : keep) fcntl(fd, F_SETFD, 0);
      if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
      exec_doorhost(arguments);
    }
    return true;
  }
  int finish(int timeout_ms = wait_limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(10'000);
    }
    return -1;
  }
};

class DoorhostBbsPackages : public ::testing::Test, protected temp_dir::VisitFolders {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(make_folders());
    log = dir + "/door.log";
    bbs = dir + "/bbs";
    mkdir(bbs.c_str(), 0700);
    null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
  }
  void TearDown() override {
    close(null_fd);
    remove_folders();
  }

  std::vector<std::string> arguments(std::vector<std::string> head) {
    for (const std::string& option : door_options(data, run)) head.push_back(option);
    for (const char* option : {"--delay-scale", "0", "--log"}) head.push_back(option);
    head.push_back(log);
    return head;
  }
  std::string folder(const std::string& relative) {
    std::string path = bbs;
    size_t at = 0;
    while (at < relative.size()) {
      size_t slash = relative.find('/', at);
      if (slash == std::string::npos) slash = relative.size();
      path += "/" + relative.substr(at, slash - at);
      mkdir(path.c_str(), 0700);
      at = slash + 1;
    }
    return path;
  }
  // The line is on the wall and the record has it from `alias`.
  void expect_stored(const std::string& line, const std::string& alias) {
    EXPECT_NE(temp_dir::read_file(wall).find("\r\n" + line + "\r\n"), std::string::npos)
        << temp_dir::read_file(wall);
    auto [listing, status] = run_plain({"wall", "list", "--data-dir", data});
    EXPECT_EQ(status, 0);
    size_t at = listing.find(line);
    ASSERT_NE(at, std::string::npos) << listing;
    size_t end = listing.find('\n', at);
    EXPECT_NE(listing.substr(at, end - at).find(alias), std::string::npos) << listing;
  }
  std::string logged() { return temp_dir::read_file(log); }

  std::string log, bbs;
  int null_fd = -1;
};

// WWIV on Linux, a chain whose exec mode is none (`doorhost door32 %E`): WWIV writes
// temp/door32.sys with LF line ends: 1 comm type 0 (WWIV gives 2 only on Windows), 2 the
// caller's socket, 3 the speed, 4 "WWIV 5.x", 5 user number, 6 real name, 7 alias, 8 SL, 9 the
// time left in seconds (60 times the minutes), 10 emulation 1 for ANSI, 11 the instance. It
// pauses its own reading of the socket, runs the door through /bin/bash -c in the BBS's folder
// with its own standard I/O (/dev/null under wwivd) and no descriptor closed on exec, and waits.
TEST_F(DoorhostBbsPackages, WwivDoor32CommTypeZeroCarriesTheCallersSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string temp = folder("temp/1");
  temp_dir::write_file(temp + "/door32.sys", "0\n" + std::to_string(pair[1]) +
                                                 "\n38400\nWWIV 5.9.0\n1\nJane Caller\nJCALLER\n"
                                                 "255\n15240\n1\n1\n");
  BbsChild door;
  ASSERT_TRUE(door.start(arguments({"door32", temp + "/door32.sys", "-N", "1"}), null_fd, null_fd,
                         {pair[1]}, bbs));
  Reader caller;
  caller.fd = pair[0];
  ASSERT_TRUE(caller.add_line_and_leave("from wwiv door32")) << logged();
  int status = door.finish();
  ASSERT_TRUE(WIFEXITED(status)) << logged();
  EXPECT_EQ(WEXITSTATUS(status), 0) << logged();
  expect_stored("from wwiv door32", "JCALLER");
  EXPECT_NE(logged().find("node 1 user JCALLER peer local: DOOR32.SYS gives comm type 0 with a "
                          "socket on line 2, as WWIV writes it"),
            std::string::npos)
      << logged();
  EXPECT_NE(logged().find("came in (telnet-handed)"), std::string::npos) << logged();
  close(pair[0]);
  close(pair[1]);
}

// The same drop file when the socket it names is not open in the door (or line 2 is 0, as for a
// local logon) and the BBS's standard I/O is /dev/null: nothing can reach the caller. The visit
// is refused with the reason in the log, never a quiet exit 3.
TEST_F(DoorhostBbsPackages, ADropFileWhoseCallerIsNowhereIsRefusedInTheLog) {
  std::string temp = folder("temp/2");
  for (const char* line2 : {"250", "0"}) {
    SCOPED_TRACE(line2);
    temp_dir::write_file(temp + "/door32.sys", std::string("0\n") + line2 +
                                                   "\n38400\nWWIV 5.9.0\n1\nJ C\nJC\n255\n60\n1\n"
                                                   "2\n");
    BbsChild door;
    ASSERT_TRUE(door.start(arguments({"door32", temp + "/door32.sys"}), null_fd, null_fd, {}, bbs));
    int status = door.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(logged().find("node 2 user JC peer local: the door cannot start: the DOOR32.SYS "
                            "puts the caller on standard I/O (comm type 0), but standard input "
                            "is /dev/null or closed and line 2 names no socket of this process"),
              std::string::npos)
        << logged();
  }
}

// WWIV's STDIO chain (`doorhost dropfile %R -N %N`): %R is temp/door.sys, written with CR LF
// (line 1 COMn, 4 the instance, 10 the real name, 19 minutes left, 20 GR, 36 the alias). WWIV
// makes a pseudo-terminal of 80x25 with the system's default (cooked) modes, runs the door in
// it, and pumps the caller's socket to it a byte at a time, skipping IAC and the two bytes
// after it, dropping Ctrl-C, and turning each LF the door writes into CR LF. The caller's socket
// stays open in the door as well. This caller's terminal never answers the cursor question and
// the BBS's environment says UTF-8 and xterm: he is shown code page 437.
TEST_F(DoorhostBbsPackages, WwivStdioChainServesItsPumpedCaller) {
  std::string temp = folder("temp/3");
  std::string door_sys;
  for (int n = 1; n <= 52; ++n) {
    const char* line = n == 1    ? "COM1"
                       : n == 4  ? "3"
                       : n == 10 ? "Jane Caller"
                       : n == 19 ? "254"
                       : n == 20 ? "GR"
                       : n == 36 ? "JCALLER"
                                 : "";
    door_sys += std::string(line) + "\r\n";
  }
  temp_dir::write_file(temp + "/door.sys", door_sys);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  termios modes{};
  cfmakeraw(&modes);
  modes.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;  // the system's default modes, as WWIV asks
  modes.c_oflag = OPOST | ONLCR;
  modes.c_lflag = ECHO | ICANON | ISIG | IEXTEN | ECHOE | ECHOKE | ECHOCTL;
  modes.c_cflag = CREAD | CS8 | HUPCL;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int pty = -1;
  pid_t pid = forkpty(&pty, nullptr, &modes, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TERM", "xterm", 1);
    fcntl(pair[1], F_SETFD, 0);
    if (chdir(bbs.c_str()) != 0) _exit(126);
    exec_doorhost(arguments({"dropfile", temp + "/door.sys", "-N", "3", "--idle-timeout", "60"}));
  }
  // WWIV's side of the caller's socket is pair[1]; the caller holds pair[0].
  std::atomic<bool> done{false};
  std::atomic<int> exit_status{-1};
  std::thread pump([&] {
    while (!done) {
      pollfd ready[2] = {{pair[1], POLLIN, 0}, {pty, POLLIN, 0}};
      poll(ready, 2, 1000);
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exit_status = status;
        return;
      }
      char byte = 0;
      if ((ready[0].revents & POLLIN) != 0) {
        if (read(pair[1], &byte, 1) != 1) return;
        if (static_cast<unsigned char>(byte) == 0xff) {
          char skipped[2];
          if (read(pair[1], skipped, 2) <= 0) return;
        } else if (byte != 3 && write(pty, &byte, 1) != 1) {
          return;
        }
      }
      if ((ready[1].revents & POLLIN) != 0 && read(pty, &byte, 1) == 1) {
        bool sent =
            byte == '\n' ? send(pair[1], "\r\n", 2, 0) == 2 : send(pair[1], &byte, 1, 0) == 1;
        if (!sent) return;
      }
    }
  });
  Reader caller;
  caller.fd = pair[0];
  caller.answer = no_answer;
  bool added = caller.wait_text("leave") && caller.text.find(cp437_frame) == std::string::npos &&
               caller.add_line_and_leave("from wwiv stdio");
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
  while (exit_status == -1 && std::chrono::steady_clock::now() < end) caller.read_some(20);
  done = true;
  pump.join();
  if (exit_status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(pty);
  ASSERT_TRUE(added) << caller.text << logged();
  EXPECT_NE(caller.text.find(cp437_frame), std::string::npos) << "code page 437, not the locale's";
  EXPECT_EQ(caller.text.find(utf8_frame), std::string::npos);
  ASSERT_TRUE(WIFEXITED(exit_status)) << logged();
  EXPECT_EQ(WEXITSTATUS(exit_status), 0) << logged();
  expect_stored("from wwiv stdio", "JCALLER");
  EXPECT_NE(logged().find("node 3 user JCALLER peer stdio came in (stdio)"), std::string::npos)
      << logged();
  close(pair[0]);
  close(pair[1]);
}

// WWIV's SOCK_PORT chain (`doorhost connect localhost:%Z -N %N`): WWIV listens on a port of
// every IPv4 address, puts the port in %Z, forks the door with /bin/bash -c in its folder (the
// listening socket and the caller's socket stay open in it, standard I/O is the BBS's), waits
// up to 20 s for the connection and sets its end non-blocking. Then, a turn every 100 ms: one
// recv of up to 1024 bytes from the door, written to the caller; what the caller typed since,
// sent to the door; every tenth turn a look whether the door has ended. The caller is WWIV's
// telnet socket, here a socketpair. The pump moves 10 KB a second at most and passes a key at
// the next turn.
TEST_F(DoorhostBbsPackages, WwivSockPortPumpServesItsCaller) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int pair[2];  // the caller's telnet connection: pair[0] the caller, pair[1] WWIV's end
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  BbsChild door;
  ASSERT_TRUE(
      door.start(arguments({"connect", "localhost:" + std::to_string(ntohs(address.sin_port)), "-N",
                            "4", "--user", "JCALLER"}),
                 null_fd, null_fd, {listener, pair[1]}, bbs));
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 20'000), 1) << "the door connected within WWIV's 20 s";
  int door_end = accept(listener, nullptr, nullptr);
  ASSERT_GE(door_end, 0);
  fcntl(door_end, F_SETFL, fcntl(door_end, F_GETFL) | O_NONBLOCK);
  std::atomic<bool> done{false};
  std::atomic<int> exit_status{-1};
  std::thread pump([&] {
    char buffer[1024];
    for (int turn = 1; !done; ++turn) {
      ssize_t got = recv(door_end, buffer, sizeof buffer, 0);
      if (got > 0 && send(pair[1], buffer, static_cast<size_t>(got), 0) != got) return;
      if (got == 0) {  // WWIV takes the door's end for its death: kills it, then waits
        kill(door.pid, SIGKILL);
        int status = 0;
        waitpid(door.pid, &status, 0);
        door.pid = -1;
        exit_status = status;
        return;
      }
      pollfd typed{pair[1], POLLIN, 0};
      if (poll(&typed, 1, 0) == 1) {
        ssize_t keys = read(pair[1], buffer, sizeof buffer);
        if (keys > 0) send(door_end, buffer, static_cast<size_t>(keys), 0);
      }
      int status = 0;
      if (turn % 10 == 0 && waitpid(door.pid, &status, WNOHANG) == door.pid) {
        door.pid = -1;
        exit_status = status;
        return;
      }
      usleep(100'000);
    }
  });
  Reader caller;
  caller.fd = pair[0];
  bool added = caller.add_line_and_leave("from wwiv sock_port");
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
  while (exit_status == -1 && std::chrono::steady_clock::now() < end) caller.read_some(20);
  done = true;
  pump.join();
  close(door_end);
  close(listener);
  ASSERT_TRUE(added) << caller.text << logged();
  ASSERT_TRUE(WIFEXITED(exit_status)) << logged();
  EXPECT_EQ(WEXITSTATUS(exit_status), 0) << logged();
  expect_stored("from wwiv sock_port", "JCALLER");
  EXPECT_NE(logged().find("node 4 user JCALLER peer localhost:"), std::string::npos) << logged();
  close(pair[0]);
  close(pair[1]);
}

// ENiGMA½'s abracadabra module, io: stdio: node-pty runs `cmd` in a pseudo-terminal of the
// caller's size, in `cwd` (else the folder of `cmd`), with ENiGMA½'s own environment (TERM as
// ENiGMA½'s, else xterm; its locale). It writes drop/node<N>/door32.sys (comm type 2, socket
// -1, 115200, the board's name, the user id, real name, alias, level, 546, 1, the node) with CR
// LF. A code page 437 caller whose terminal never answers sees code page 437.
TEST_F(DoorhostBbsPackages, EnigmaStdioShowsANonAnsweringCallerCodePage437) {
  std::string drop = folder("drop/node5");
  temp_dir::write_file(drop + "/door32.sys",
                       "2\r\n-1\r\n115200\r\nENiGMA BBS\r\n3\r\nNu Skooler\r\nnuskooler\r\n"
                       "30\r\n546\r\n1\r\n5\r\n");
  PtyDoor door;
  PtyDoor::Launch launch;
  launch.environment = {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm"}};
  launch.folder = folder("doors");
  ASSERT_TRUE(door.start(arguments({"stdio", "-N", "5", "--user", "nuskooler"}), launch));
  door.terminal.answer = no_answer;
  ASSERT_TRUE(door.terminal.add_line_and_leave("from enigma stdio")) << door.terminal.text;
  int status = door.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << door.terminal.text;
  EXPECT_NE(door.terminal.text.find(cp437_frame), std::string::npos);
  EXPECT_EQ(door.terminal.text.find(utf8_frame), std::string::npos);
  expect_stored("from enigma stdio", "nuskooler");
}

// ENiGMA½'s DOOR32 bridge, bivrost!, with io: socket: started in the pseudo-terminal as `cmd`
// with `--port {srvPort} --dropfile {dropFilePath} --out DIR TARGET`, it connects to
// localhost:{srvPort}, writes DIR/DOOR32.SYS (comm type 2, its socket's number, then ENiGMA½'s
// lines 3 to 11, CR LF) and runs TARGET split at blanks. Its socket is a Rust standard library
// one, closed on exec on Linux, so the door finds no socket of that number: the visit is
// refused, the caller reads why on the terminal, and the log says what to run instead.
TEST_F(DoorhostBbsPackages, EnigmaBridgeWithoutItsSocketIsRefusedWithTheWayOut) {
  std::string drop = folder("drop/node6");
  DoorPort port;
  ASSERT_TRUE(port.open());
  int bridge = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port.port));
  ASSERT_EQ(connect(bridge, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  temp_dir::write_file(drop + "/DOOR32.SYS", "2\r\n" + std::to_string(bridge) +
                                                 "\r\n115200\r\nENiGMA BBS\r\n3\r\nNu Skooler\r\n"
                                                 "nuskooler\r\n30\r\n546\r\n1\r\n6\r\n");
  PtyDoor door;
  PtyDoor::Launch launch;
  launch.folder = folder("utils");
  ASSERT_TRUE(door.start(arguments({"door32", drop, "--socket", "raw"}), launch));
  ASSERT_TRUE(
      door.terminal.wait_text("The door cannot start: the BBS handed over no connection "
                              "the door can use. Tell the sysop.\r\n"))
      << door.terminal.text;
  int status = door.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(door.terminal.text.find("\r\r\n"), std::string::npos) << "CR LF once";
  EXPECT_NE(logged().find("node 6 user nuskooler peer local: the door cannot start: DOOR32.SYS "
                          "line 2 gives socket " +
                          std::to_string(bridge) + ", which is not a socket this process"),
            std::string::npos)
      << logged();
  close(bridge);
}

// Synchronet, a native door. I/O method Socket: DOOR32.SYS (upper case unless the lower-case
// option) in the node's folder, LF line ends for a native door: 1 comm type 2, 2 the socket it
// keeps for native doors (a loopback connection whose far end it relays: telnet already taken
// out, so `--socket raw`), 3 the DTE rate, 4 "Synchronet BBS for Linux Version 3.21" and the
// revision letter, 5 user number, 6 name, 7 alias, 8 level, 9 minutes left, 10 1 for ANSI, 11
// the node. Standard input and output are /dev/null, standard error a pipe it logs, TERM is
// its ExternalTermANSI (pc3), the folder the door's start-up folder, every other descriptor
// closed. I/O method Standard: a pseudo-terminal of the user's size with the same environment,
// the door's standard error still the pipe, and a GAP DOOR.SYS (line 1 COM0:, 4 node, 10 name,
// 19 minutes, 20 GR, 36 alias) with LF ends.
TEST_F(DoorhostBbsPackages, SynchronetSocketAndStandardIo) {
  std::string node = folder("node7");
  std::string startup = folder("xtrn/zvkline");
  {
    SCOPED_TRACE("socket");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    temp_dir::write_file(node + "/DOOR32.SYS",
                         "2\n" + std::to_string(pair[1]) +
                             "\n57600\nSynchronet BBS for Linux Version 3.21a\n12\nDigital Man\n"
                             "digitalman\n90\n45\n1\n7\n");
    BbsChild door;
    ASSERT_TRUE(door.start(arguments({"door32", node, "-N", "7", "--socket", "raw"}), null_fd,
                           null_fd, {pair[1]}, startup));
    Reader relay;
    relay.fd = pair[0];
    ASSERT_TRUE(relay.add_line_and_leave("sync socket")) << logged();
    int status = door.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << logged();
    expect_stored("sync socket", "digitalman");
    close(pair[0]);
    close(pair[1]);
  }
  {
    SCOPED_TRACE("standard");
    std::string door_sys;
    for (int n = 1; n <= 52; ++n) {
      const char* line = n == 1    ? "COM0:"
                         : n == 4  ? "7"
                         : n == 10 ? "Digital Man"
                         : n == 19 ? "45"
                         : n == 20 ? "GR"
                         : n == 36 ? "digitalman"
                                   : "";
      door_sys += std::string(line) + "\n";
    }
    unlink((node + "/DOOR32.SYS").c_str());
    temp_dir::write_file(node + "/DOOR.SYS", door_sys);
    PtyDoor door;
    PtyDoor::Launch launch;
    launch.environment = {{"TERM", "pc3"}};
    launch.folder = startup;
    ASSERT_TRUE(door.start(arguments({"dropfile", node, "-N", "7"}), launch));
    ASSERT_TRUE(door.terminal.add_line_and_leave("sync standard")) << door.terminal.text;
    int status = door.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << door.terminal.text;
    expect_stored("sync standard", "digitalman");
  }
}

// Mystic (menu command D3, `doorhost door32 %P -N %N`) writes door32.sys in the node's temp
// folder %P: comm type 2 and the caller's telnet socket, which it negotiated and leaves open in
// the door. Talisman (RUNDOOR) runs the door's script with the node and the socket as its two
// arguments and writes temp/<node>/door32.sys the same way; its script runs `doorhost door32
// temp/$1/door32.sys`. Both hand over the telnet stream as it is: IAC doubled both ways.
TEST_F(DoorhostBbsPackages, MysticAndTalismanHandOverTheTelnetSocket) {
  struct Package {
    const char* name;
    const char* drop;  // relative to the BBS's folder
    const char* bbs_line;
    const char* alias;
    int node;
  };
  const Package packages[] = {
      {"Mystic", "temp8/door32.sys", "Mystic BBS 1.12 A48", "g00r00", 8},
      {"Talisman", "temp/9/door32.sys", "Talisman v0.42", "apam", 9},
  };
  for (const Package& p : packages) {
    SCOPED_TRACE(p.name);
    std::string path = bbs + "/" + p.drop;
    folder(std::string(p.drop).substr(0, std::string(p.drop).rfind('/')));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    temp_dir::write_file(path, "2\r\n" + std::to_string(pair[1]) + "\r\n38400\r\n" + p.bbs_line +
                                   "\r\n2\r\nA Caller\r\n" + p.alias + "\r\n100\r\n60\r\n1\r\n" +
                                   std::to_string(p.node) + "\r\n");
    BbsChild door;
    ASSERT_TRUE(door.start(arguments({"door32", path, "-N", std::to_string(p.node)}), null_fd,
                           null_fd, {pair[1]}, bbs));
    Reader caller;
    caller.fd = pair[0];
    std::string line = std::string("from ") + p.name;
    ASSERT_TRUE(caller.add_line_and_leave(line)) << logged();
    int status = door.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << logged();
    expect_stored(line, p.alias);
    EXPECT_NE(logged().find("came in (telnet-handed)"), std::string::npos) << logged();
    close(pair[0]);
    close(pair[1]);
  }
}

}  // namespace
