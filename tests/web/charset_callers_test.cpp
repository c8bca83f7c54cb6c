// Both kinds of caller in every way they reach the door: real UTF-8 clients (PuTTY's plink and
// inetutils telnet in a pseudo-terminal, read through libvterm), a code page 437 terminal that
// answers the cursor query as SyncTERM does, and either kind under `doorhost stdio` (a
// pseudo-terminal), `doorhost connect` (a port the test listens on, as ENiGMA½'s socket mode
// opens) and `doorhost door32` (a socket handed over as a BBS does). Each types a line with
// accented letters and box characters; the wall file holds it in code page 437, /wall.json in
// UTF-8, each caller saw the door's characters in its own set, and the visit ended in plain
// attributes with the cursor shown on a fresh line below the screen.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/doorhost/scripted_terminal.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/doorhost/vterm_screen.h"
#include "tests/web/program_fixture.h"
#include "tests/web/web_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int step_ms = program_fixture::step_timeout_ms;

// The line each caller types, in its terminal's characters, and as the wall keeps it.
const std::string utf8_line = "caf\u00e9 \u00fc \u2554\u2550\u2557 ok";
const std::string cp437_line = "caf\x82 \x81 \xc9\xcd\xbb ok";
const std::string down = "\x1b[B";

enum class Mode { telnet, stdio, connect, door32 };
enum class Client { plink, inetutils_telnet, scripted };

struct Case {
  const char* name;
  Mode mode;
  Client client;
  bool cp437;                     // the terminal shows each byte as one code page 437 cell
  const char* type;               // terminal type (TERM, or what the scripted one announces)
  const char* locale;             // LANG of the client (telnet) or of doorhost (stdio)
  int rows;                       // the terminal's height
  int answer_delay_ms = 0;        // the scripted terminal answers this late
  int answers = 1;                // and this many times
  const char* garbage = nullptr;  // what the scripted terminal answers instead of the report
};

using Terminal = ScriptedTerminal;

// A child in a pseudo-terminal of the case's size; the terminal reads its master side.
pid_t start_in_pty(Terminal& terminal, const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(terminal.rows);
  size.ws_col = 80;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid > 0) terminal.open(master);
  return pid;
}

int listen_loopback(int& port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0)
    return -1;
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // The exit status once it ended, -1 after the time.
  int finish(int timeout_ms = step_ms) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(20'000);
    }
    return -1;
  }
};

std::vector<std::string> visit_arguments(const std::string& command, const std::string& dir) {
  return {DOORHOST_PATH, command,         "--door",        ZVKLINE_PEX_PATH,
          "--settings",  SAMPLE_SETTINGS, "--data-dir",    dir + "/data",
          "--run-dir",   dir + "/run",    "--delay-scale", "0"};
}

class CharsetCallers : public ::testing::TestWithParam<Case> {};

TEST_P(CharsetCallers, TypeAndSeeTheirOwnCharactersAndLeaveAClearScreen) {
  const Case& c = GetParam();
  program_fixture::Program program;
  ASSERT_TRUE(program.start());
  Terminal terminal;
  terminal.cp437 = c.cp437;
  terminal.type = c.type;
  terminal.rows = c.rows;
  terminal.answer_delay_ms = c.answer_delay_ms;
  terminal.answers = c.answers;
  terminal.garbage = c.garbage;
  Child child;
  std::string port = std::to_string(program.telnet_port);
  if (c.mode == Mode::telnet && c.client == Client::plink) {
    child.pid = start_in_pty(terminal, {"plink", "-telnet", "-batch", "-P", port, "127.0.0.1"},
                             {{"TERM", c.type}, {"LANG", c.locale}});
  } else if (c.mode == Mode::telnet && c.client == Client::inetutils_telnet) {
    child.pid = start_in_pty(terminal, {"telnet", "127.0.0.1", port},
                             {{"TERM", c.type}, {"LANG", c.locale}});
  } else if (c.mode == Mode::telnet) {
    terminal.telnet = true;
    terminal.open(connect_loopback(program.telnet_port));
  } else if (c.mode == Mode::stdio) {
    child.pid = start_in_pty(terminal, visit_arguments("stdio", program.dir),
                             {{"LANG", c.locale}, {"LC_ALL", c.locale}, {"TERM", c.type}});
  } else if (c.mode == Mode::door32) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::string drop = program.dir + "/door32.sys";
    temp_dir::write_file(
        drop, "2\r\n" + std::to_string(pair[1]) +
                  "\r\n38400\r\nMystic 1.12\r\n7\r\nJane\r\njane\r\n100\r\n30\r\n1\r\n4\r\n");
    std::vector<std::string> argv = visit_arguments("door32", program.dir);
    argv.insert(argv.begin() + 2, drop);
    child.pid = fork();
    if (child.pid == 0) {
      fcntl(pair[1], F_SETFD, 0);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(pair[1]);
    terminal.telnet = true;
    terminal.open(pair[0]);
  } else {
    int listen_port = 0;
    int listener = listen_loopback(listen_port);
    ASSERT_GE(listener, 0);
    std::vector<std::string> argv = visit_arguments("connect", program.dir);
    argv.insert(argv.begin() + 2, "127.0.0.1:" + std::to_string(listen_port));
    child.pid = fork();
    if (child.pid == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, step_ms), 1);
    terminal.open(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
  }
  ASSERT_GE(terminal.fd, 0);

  // The menu, then the input frame, whose mark is the door's small square.
  ASSERT_TRUE(terminal.wait_screen("leave")) << terminal.seen;
  terminal.send("\r");
  const std::string mark = c.cp437 ? "#[\"" : "\u25a0[\"";
  ASSERT_TRUE(terminal.wait_screen(mark)) << terminal.screen->row(23);
  EXPECT_EQ(terminal.seen.find("\xfe[\"") != std::string::npos, c.cp437)
      << "code page 437 bytes only to a code page 437 terminal";
  EXPECT_EQ(terminal.seen.find("\xe2\x96\xa0[\"") != std::string::npos, !c.cp437)
      << "UTF-8 only to a UTF-8 terminal";

  terminal.send(c.cp437 ? cp437_line : utf8_line);
  terminal.send("\r");
  // The wall again with the new line at its foot, in the terminal's characters, and the menu.
  const std::string shown = c.cp437 ? "caf# # ### ok" : utf8_line;
  ASSERT_TRUE(terminal.wait_for([&] {
    return terminal.screen->row(13).find(shown) != std::string::npos &&
           terminal.screen->row(19).find("leave") != std::string::npos;
  })) << terminal.screen->row(13);
  terminal.send(down + down + "\r");
  // (For door32 the test, as the BBS, let go of its copy of the socket, so the door's exit
  // closes it.)
  ASSERT_TRUE(terminal.wait_closed()) << "the visit ends";
  if (child.pid > 0) {
    EXPECT_NE(child.finish(), -1);
  }

  std::string wall = temp_dir::read_file(program.wall_file());
  ASSERT_GE(wall.size(), cp437_line.size() + 2);
  EXPECT_EQ(wall.substr(wall.size() - cp437_line.size() - 2), cp437_line + "\r\n") << wall;
  EXPECT_EQ(wall.find_first_of(";R"), std::string::npos) << "no cursor report stored: " << wall;
  // The web process follows the change a moment later.
  web_client::Reply json;
  auto end = Clock::now() + std::chrono::milliseconds(step_ms);
  do {
    json = web_client::request(program.web_port, "GET", "/wall.json");
    if (json.body.find("\"" + utf8_line + "\"") != std::string::npos) break;
    usleep(50'000);
  } while (Clock::now() < end);
  EXPECT_NE(json.body.find("\"" + utf8_line + "\""), std::string::npos) << json.body;

  // The end of the visit: what the BBS or the shell writes next starts on a fresh last row, in
  // plain attributes, with the cursor shown.
  terminal.screen->feed("next");
  EXPECT_EQ(terminal.screen->row(c.rows), "next");
  VtermScreen::Cell after = terminal.screen->cell(1, c.rows);
  EXPECT_EQ(after.fg, -1);
  EXPECT_EQ(after.bg, -1);
  EXPECT_FALSE(after.bold);
  EXPECT_TRUE(terminal.screen->cursor_visible());
  if (c.client == Client::scripted) {
    size_t last = terminal.seen.size();
    EXPECT_TRUE(last >= 2 && terminal.seen.compare(last - 2, 2, "\r\n") == 0) << "CR LF comes last";
  }
}

const Case cases[] = {
    {"plink", Mode::telnet, Client::plink, false, "xterm", "C.UTF-8", 25},
    {"inetutils_telnet_announcing_ansi_24_rows", Mode::telnet, Client::inetutils_telnet, false,
     "ansi", "C.UTF-8", 24},
    {"scripted_cp437_announcing_xterm", Mode::telnet, Client::scripted, true, "xterm", "", 25},
    {"scripted_cp437_answering_late_and_twice", Mode::telnet, Client::scripted, true, "ANSI", "",
     25, 900, 2},
    {"scripted_cp437_answering_garbage", Mode::telnet, Client::scripted, true, "ANSI", "", 25, 0, 1,
     "\x1b[;R\x1b[99;99R\x1b[0n\x1b[1;"},
    {"stdio_utf8_under_a_c_locale", Mode::stdio, Client::scripted, false, "xterm", "C", 25},
    {"stdio_cp437_under_a_utf8_locale", Mode::stdio, Client::scripted, true, "xterm", "C.UTF-8",
     25},
    {"connect_utf8", Mode::connect, Client::scripted, false, "", "", 25},
    {"connect_cp437", Mode::connect, Client::scripted, true, "", "", 25},
    {"door32_utf8", Mode::door32, Client::scripted, false, "", "", 25},
    {"door32_cp437", Mode::door32, Client::scripted, true, "", "", 25},
};

INSTANTIATE_TEST_SUITE_P(Callers, CharsetCallers, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
