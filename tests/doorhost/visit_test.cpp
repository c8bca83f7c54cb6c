// Whole visits of the real program: build/doorhost local with the real plug-in in a
// pseudo-terminal, its screen read back through libvterm, keys typed as a terminal sends them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/doorhost/program_run.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/doorhost/vterm_screen.h"

namespace {

constexpr int rows = 25, columns = 80;
constexpr int wait_limit_ms = 15000;
constexpr int ansi_blue = 4;

// A running doorhost on a pseudo-terminal, with a terminal emulator reading its output.
struct DoorRun {
  pid_t pid = -1;
  int master = -1;
  int slave_watch = -1;  // our own handle on the terminal the program gets, to read its mode
  termios before{};
  VtermScreen screen{true, rows, columns};
  std::string output;
  int status = -1;

  ~DoorRun() {
    if (pid > 0 && status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave_watch >= 0) close(slave_watch);
  }

  bool start(const std::vector<std::string>& arguments) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return false;
    // The mode the program finds, read before it can change anything.
    tcgetattr(slave, &before);
    slave_watch = dup(slave);
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(master);
      login_tty(slave);
      rlimit no_core{0, 0};  // the crash cases must not leave core files behind
      setrlimit(RLIMIT_CORE, &no_core);
      std::vector<char*> argv;
      static std::string program = DOORHOST_PATH;
      argv.push_back(program.data());
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      setenv("TERM", "xterm", 1);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(slave);
    return true;
  }

  // Reads what the program sent for up to `timeout_ms`; false once it has ended.
  bool read_some(int timeout_ms) {
    pollfd waiting{master, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0) return true;
    char bytes[4096];
    ssize_t got = read(master, bytes, sizeof bytes);
    if (got <= 0) return false;
    output.append(bytes, static_cast<size_t>(got));
    screen.feed(std::string(bytes, static_cast<size_t>(got)));
    return true;
  }

  bool wait_for(const std::function<bool()>& done) {
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
      if (!read_some(20)) return done();
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(wait_limit_ms))
        return false;
    }
    return true;
  }

  bool wait_for_text(int row, const std::string& text) {
    return wait_for([&] { return this->row(row).find(text) != std::string::npos; });
  }

  // Waits for the program to end; its exit status, or -1 if it did not end in time.
  int finish() {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(wait_limit_ms)) {
      read_some(20);
      int got = 0;
      if (waitpid(pid, &got, WNOHANG) == pid) {
        while (read_some(0) && output.size() < (1u << 24)) {
          pollfd waiting{master, POLLIN, 0};
          if (poll(&waiting, 1, 0) <= 0) break;
        }
        status = got;
        return got;
      }
    }
    return -1;
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string row(int row_1based) const { return screen.row(row_1based); }

  bool background_is_blue(int column_1based, int row_1based) const {
    return screen.cell(column_1based, row_1based).bg == ansi_blue;
  }

  bool mode_restored() const {
    termios after{};
    if (tcgetattr(slave_watch, &after) != 0) return false;
    // The terminal started cooked, so a raw mode left behind cannot look like the start.
    if ((before.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) return false;
    return after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
           after.c_oflag == before.c_oflag;
  }
};

// The sample settings' layout: the wall on rows 4-13, menu items at column 33, rows 17-19.
constexpr int wall_top = 4, wall_bottom = 13, menu_column = 33, menu_row = 17;
const std::string down = "\x1b[B", up_ss3 = "\x1bOA", enter = "\r";

class DoorhostVisit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    wall = dir + "/ZVK!LINE.DAT";
  }
  void TearDown() override { temp_dir::remove(dir); }

  std::vector<std::string> arguments(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> all = {
        "local",  "--delay-scale",  "0",         "--data-dir", dir, "--settings", SAMPLE_SETTINGS,
        "--door", ZVKLINE_PEX_PATH, "--charset", "utf8"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  std::string dir, wall;
};

TEST_F(DoorhostVisit, AddALineThroughTheMenuAndFindItOnTheNextVisit) {
  std::string old_wall;
  for (int i = 1; i <= 10; ++i) old_wall += "line " + std::to_string(i) + "\r\n";
  temp_dir::write_file(wall, old_wall);
  {
    DoorRun run;
    ASSERT_TRUE(run.start(arguments()));
    ASSERT_TRUE(run.wait_for_text(menu_row + 2, "leave")) << run.output;
    for (int i = 1; i <= 10; ++i)
      EXPECT_NE(run.row(wall_top + i - 1).find("line " + std::to_string(i)), std::string::npos);
    EXPECT_TRUE(run.background_is_blue(menu_column, menu_row));

    run.type(down);
    ASSERT_TRUE(run.wait_for([&] { return run.background_is_blue(menu_column, menu_row + 1); }));
    EXPECT_FALSE(run.background_is_blue(menu_column, menu_row));
    run.type(up_ss3);
    ASSERT_TRUE(run.wait_for([&] { return run.background_is_blue(menu_column, menu_row); }));

    run.type(enter);
    ASSERT_TRUE(run.wait_for_text(23, "\u25a0[\"")) << run.row(23);
    // A colour sequence and an arrow typed into the line are swallowed; the euro sign is not
    // in code page 437 and is refused.
    run.type("Hello w\u00f6rld\x1b[31m \u20ac\x1b[D!\r");
    ASSERT_TRUE(run.wait_for_text(wall_bottom, "Hello w\u00f6rld !")) << run.row(wall_bottom);
    ASSERT_TRUE(run.wait_for_text(wall_top, "line 2"));
    ASSERT_TRUE(run.wait_for([&] { return run.background_is_blue(menu_column, menu_row); }));

    run.type(down + down + enter);
    int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(run.mode_restored());
    // The shell's prompt comes on a fresh last row, in plain attributes, the cursor shown.
    EXPECT_TRUE(run.screen.cursor_visible());
    EXPECT_EQ(run.screen.cursor_row(), rows);
    EXPECT_EQ(run.screen.cursor_column(), 1);
    run.screen.feed("$ ");
    EXPECT_EQ(run.row(rows), "$");
    EXPECT_EQ(run.screen.cell(1, rows).bg, -1);
    EXPECT_FALSE(run.screen.cell(1, rows).bold);
  }
  std::string expected;
  for (int i = 2; i <= 10; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += "Hello w\x94rld !\r\n";
  EXPECT_EQ(temp_dir::read_file(wall), expected);
  // Beside the wall, its record of every line (no write-ahead log is left once it is closed).
  EXPECT_EQ(temp_dir::names(dir),
            (std::vector<std::string>{"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock", "ZVK!LINE.DB"}));

  DoorRun again;
  ASSERT_TRUE(again.start(arguments()));
  ASSERT_TRUE(again.wait_for_text(menu_row + 2, "leave"));
  EXPECT_NE(again.row(wall_bottom).find("Hello w\u00f6rld !"), std::string::npos);
  // Up from item 1 wraps to item 3, leave.
  again.type("\x1b[A" + enter);
  int status = again.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(again.mode_restored());
  EXPECT_EQ(temp_dir::read_file(wall), expected);
}

TEST_F(DoorhostVisit, TwoVisitsAtOnceBothKeepTheirLines) {
  std::string old_wall;
  for (int i = 1; i <= 10; ++i) old_wall += "line " + std::to_string(i) + "\r\n";
  temp_dir::write_file(wall, old_wall);
  // The first caller sits in the menu while the second comes, adds a line and leaves.
  DoorRun first, second;
  ASSERT_TRUE(first.start(arguments()));
  ASSERT_TRUE(first.wait_for_text(menu_row + 2, "leave"));
  ASSERT_TRUE(second.start(arguments()));
  ASSERT_TRUE(second.wait_for_text(menu_row + 2, "leave"));
  second.type(enter);
  ASSERT_TRUE(second.wait_for_text(23, "\u25a0[\""));
  second.type("from the second\r");
  ASSERT_TRUE(second.wait_for_text(wall_bottom, "from the second"));
  second.type("\x1b[A" + enter);
  ASSERT_EQ(second.finish(), 0);

  first.type(enter);
  ASSERT_TRUE(first.wait_for_text(23, "\u25a0[\""));
  first.type("from the first\r");
  ASSERT_TRUE(first.wait_for_text(wall_bottom, "from the first"));
  first.type("\x1b[A" + enter);
  ASSERT_EQ(first.finish(), 0);
  std::string expected;
  for (int i = 3; i <= 10; ++i) expected += "line " + std::to_string(i) + "\r\n";
  expected += "from the second\r\nfrom the first\r\n";
  EXPECT_EQ(temp_dir::read_file(wall), expected);
}

TEST_F(DoorhostVisit, FirstVisitCreatesTheEmptyWall) {
  DoorRun run;
  ASSERT_TRUE(run.start(arguments()));
  ASSERT_TRUE(run.wait_for_text(menu_row + 2, "leave"));
  run.type("\x1b[A" + enter);
  ASSERT_EQ(run.finish(), 0);
  EXPECT_EQ(temp_dir::read_file(wall), "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

TEST_F(DoorhostVisit, SignalsEndTheVisitWithTheTerminalRestoredAndTheWallIntact) {
  temp_dir::write_file(wall, "kept\r\n");
  // Ctrl-C, a kill, a hang-up, and a crash of the door (SIGSEGV, SIGABRT) all restore the mode.
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT}) {
    DoorRun run;
    ASSERT_TRUE(run.start(arguments()));
    ASSERT_TRUE(run.wait_for_text(menu_row + 2, "leave"));
    if (number == SIGINT) {
      run.type("\x03");  // Ctrl-C typed on the terminal
    } else {
      kill(run.pid, number);
    }
    int status = run.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(number);
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_TRUE(run.mode_restored()) << strsignal(number);
    EXPECT_EQ(temp_dir::read_file(wall), "kept\r\n");
  }
}

TEST_F(DoorhostVisit, SaveThatFailsDuringTheVisitIsReportedAfterItWithExitOne) {
  const std::string old_wall = "kept\r\n";
  const std::string moved = dir + ".moved";
  struct Case {
    const char* what;
    std::function<void()> spoil;    // while the caller sits in the menu
    std::function<void()> restore;  // after the visit
    bool only_without_root;         // root may write into a read-only directory
  };
  const Case cases[] = {
      {"the data directory taken away", [&] { rename(dir.c_str(), moved.c_str()); },
       [&] { rename(moved.c_str(), dir.c_str()); }, false},
      {"a dangling link in the wall's place",
       [&] {
         unlink(wall.c_str());
         symlink((dir + "/gone").c_str(), wall.c_str());
       },
       [&] {
         unlink(wall.c_str());
         temp_dir::write_file(wall, old_wall);
       },
       false},
      {"the data directory made read-only", [&] { chmod(dir.c_str(), 0500); },
       [&] { chmod(dir.c_str(), 0700); }, true},
  };
  for (const Case& c : cases) {
    if (c.only_without_root && geteuid() == 0) continue;
    temp_dir::write_file(wall, old_wall);
    DoorRun run;
    ASSERT_TRUE(run.start(arguments()));
    ASSERT_TRUE(run.wait_for_text(menu_row + 2, "leave")) << c.what;
    c.spoil();
    run.type(enter);
    ASSERT_TRUE(run.wait_for_text(23, "\u25a0[\"")) << c.what;
    run.type("lost line\r");
    ASSERT_TRUE(run.wait_for_text(wall_bottom, "lost line")) << c.what;
    run.type("\x1b[A" + enter);
    int status = run.finish();
    c.restore();
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.what;
    EXPECT_NE(run.output.find("doorhost: could not save " + wall), std::string::npos)
        << c.what << ": "
        << run.output.substr(run.output.size() > 300 ? run.output.size() - 300 : 0);
    EXPECT_EQ(temp_dir::read_file(wall), old_wall) << c.what;
    EXPECT_EQ(temp_dir::count_entries(dir), 1) << c.what;
  }
}

// What the program prints on its error stream and its exit status, without a terminal.
std::pair<std::string, int> run_plain(const std::vector<std::string>& arguments) {
  program_run::Result result = program_run::run(DOORHOST_PATH, arguments);
  return {result.out, result.status};
}

// A settings value the door will use badly is named before the door's first byte; the door
// still runs with it. (Code page 437 is given, as a character set test on /dev/null would end
// the visit before the door.)
TEST_F(DoorhostVisit, SettingsTheDoorUsesBadlyAreNamedBeforeTheVisit) {
  std::string settings = dir + "/zvkline.ini";
  temp_dir::write_file(settings, "c = 99\n" + temp_dir::read_file(SAMPLE_SETTINGS));
  auto [text, status] =
      run_plain({"stdio", "--charset", "cp437", "--delay-scale", "0", "--data-dir", dir,
                 "--run-dir", dir + "/run", "--settings", settings});
  std::string warning =
      "warning: settings file " + settings + ", line 1, key c: 99 is no PC colour (0 to 15)";
  size_t warned = text.find(warning);
  EXPECT_NE(warned, std::string::npos) << text;
  EXPECT_LT(warned, text.find('\x1b')) << text;
  EXPECT_NE(text.find("add a line"), std::string::npos) << "the visit goes on: " << text;
}

// The door shows nothing at all; the host's log says why, once, with the node when it has one.
TEST_F(DoorhostVisit, CallerWithoutTheFlagSeesNothingOfTheDoorAndTheLogSaysWhy) {
  const std::string why = "the door ended at once: the caller's user flags (1) lack bit value 2";
  DoorRun run;
  ASSERT_TRUE(run.start(arguments({"--user-flags", "1"})));
  ASSERT_EQ(run.finish(), 0);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(why), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  EXPECT_EQ(temp_dir::count_entries(dir), 0) << "the wall is not touched";

  auto [text, status] =
      run_plain({"stdio", "--charset", "cp437", "-N", "3", "--user-flags", "1", "--delay-scale",
                 "0", "--data-dir", dir, "--run-dir", dir + "/run", "--settings", SAMPLE_SETTINGS});
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("node 3: " + why), std::string::npos) << text;
  // A caller with the flag gets the door and no such line.
  std::tie(text, status) =
      run_plain({"stdio", "--charset", "cp437", "-N", "3", "--user-flags", "6", "--delay-scale",
                 "0", "--data-dir", dir, "--run-dir", dir + "/run", "--settings", SAMPLE_SETTINGS});
  EXPECT_EQ(text.find("ended at once"), std::string::npos) << text;
  EXPECT_NE(text.find("add a line"), std::string::npos) << text;
}

TEST_F(DoorhostVisit, WhatIsWrongBeforeTheVisitIsSaidClearly) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  std::string not_a_plugin = dir + "/not.pex";
  temp_dir::write_file(not_a_plugin, "plain text");
  std::string file_as_dir = dir + "/file";
  temp_dir::write_file(file_as_dir, "x");
  std::string bad_settings = dir + "/bad.ini";
  temp_dir::write_file(bad_settings, "x = 6\nno equals sign here\n");
  std::string wall_is_dir = dir + "/walldir";
  mkdir(wall_is_dir.c_str(), 0700);
  mkdir((wall_is_dir + "/ZVK!LINE.DAT").c_str(), 0700);
  std::string wall_is_link = dir + "/linkdir", wall_is_dangling = dir + "/danglingdir";
  mkdir(wall_is_link.c_str(), 0700);
  symlink(file_as_dir.c_str(), (wall_is_link + "/ZVK!LINE.DAT").c_str());
  mkdir(wall_is_dangling.c_str(), 0700);
  symlink((dir + "/gone").c_str(), (wall_is_dangling + "/ZVK!LINE.DAT").c_str());
  std::string fifo_settings = dir + "/fifo.ini";
  mkfifo(fifo_settings.c_str(), 0600);
  std::string long_settings = dir + "/long.ini";
  temp_dir::write_file(long_settings, "m_1 = " + std::string(250, 'a') + "  x = 99\n");
  const Case cases[] = {
      {{"local", "--settings", dir + "/none.ini", "--data-dir", dir},
       "cannot read the settings file"},
      {{"local", "--settings", bad_settings, "--data-dir", dir}, "bad.ini, line 2: expected"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir + "/back\\slash"},
       "a backslash cannot stand in it"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir + "/" + std::string(240, 'd')},
       "longer than 242 characters"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", wall_is_dir},
       "is there but cannot be read"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", wall_is_link},
       "is a symbolic link; the wall must be a regular file in the data directory"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", wall_is_dangling},
       "is a symbolic link"},
      {{"local", "--settings", fifo_settings, "--data-dir", dir},
       "fifo.ini: it is not a regular file"},
      {{"local", "--settings", "/dev/null", "--data-dir", dir}, "it is not a regular file"},
      {{"local", "--settings", dir, "--data-dir", dir}, "it is a directory"},
      {{"local", "--settings", long_settings, "--data-dir", dir},
       "long.ini, line 1: longer than 255 characters"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir, "--door", dir + "/none.pex"},
       "door plug-in not found"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir, "--door", not_a_plugin},
       "cannot load door plug-in"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir, "--door", PLUGIN_WITHOUT_TABLES},
       "is not a door plug-in: it lacks host_slot_table"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir, "--door", PLUGIN_WITHOUT_ENTRY},
       "is not a door plug-in: it lacks pex_main"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", file_as_dir + "/sub", "--door",
        ZVKLINE_PEX_PATH},
       "/sub: cannot make it: Not a directory"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", file_as_dir, "--door",
        ZVKLINE_PEX_PATH},
       "cannot use the data directory " + file_as_dir + ": it is not a directory"},
      {{"local", "--settings", SAMPLE_SETTINGS, "--data-dir", dir, "--door", ZVKLINE_PEX_PATH},
       "needs a terminal"},
      {{"local", "--delay-scale", "soon"}, "--delay-scale needs a number"},
  };
  for (const Case& c : cases) {
    auto [text, status] = run_plain(c.arguments);
    EXPECT_NE(status, 0) << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << "got: " << text;
  }
  auto [usage, status] = run_plain({"--help"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(usage.find("doorhost local"), std::string::npos);
}

// No command, --help and --version: which stream gets what, and the exit status.
TEST_F(DoorhostVisit, UsageAndVersionGoWhereUsersLookForThem) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* out_begins;  // "" for nothing on standard output
    const char* err_begins;  // "" for nothing on the error stream
  };
  const Case cases[] = {
      {{}, 2, "", "usage: doorhost local"},
      {{"--help"}, 0, "usage: doorhost local", ""},
      {{"telnet", "--help"}, 0, "usage: doorhost local", ""},
      {{"--version"}, 0, "doorhost 1.", ""},
      {{"local", "--data-dir", dir, "--version"}, 0, "doorhost 1.", ""},
      {{"--verison"}, 2, "", "doorhost: unknown command"},
  };
  std::string out_file = dir + "/out", err_file = dir + "/err";
  for (const Case& c : cases) {
    std::string command = std::string("'") + DOORHOST_PATH + "'";
    for (const std::string& argument : c.arguments) command += " '" + argument + "'";
    command += " >'" + out_file + "' 2>'" + err_file + "' </dev/null";
    int status = std::system(command.c_str());
    std::string out = temp_dir::read_file(out_file), err = temp_dir::read_file(err_file);
    std::string shown = command + "\nout: " + out + "\nerr: " + err;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << shown;
    EXPECT_EQ(out.rfind(c.out_begins, 0), 0u) << shown;
    EXPECT_EQ(err.rfind(c.err_begins, 0), 0u) << shown;
    if (c.out_begins[0] == '\0') {
      EXPECT_EQ(out, "") << shown;
    }
    if (c.err_begins[0] == '\0') {
      EXPECT_EQ(err, "") << shown;
    }
  }
}

}  // namespace
