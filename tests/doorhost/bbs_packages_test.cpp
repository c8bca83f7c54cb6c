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
      std::vector<char*> argv;
      static std::string program = DOORHOST_PATH;
      argv.push_back(program.data());
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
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

class DoorhostBbsPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    data = dir + "/data";
    run = dir + "/run";
    wall = data + "/ZVK!LINE.DAT";
    log = dir + "/door.log";
    bbs = dir + "/bbs";
    mkdir(bbs.c_str(), 0700);
    null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
  }
  void TearDown() override {
    close(null_fd);
    temp_dir::remove(dir);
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

  std::string dir, data, run, wall, log, bbs;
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
    std::vector<std::string> words =
        arguments({"dropfile", temp + "/door.sys", "-N", "3", "--idle-timeout", "60"});
    std::vector<char*> argv;
    static std::string program = DOORHOST_PATH;
    argv.push_back(program.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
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

}  // namespace
