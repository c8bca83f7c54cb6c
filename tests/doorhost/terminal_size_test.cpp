// The door's 80x25 screen in terminals of other sizes, through `doorhost telnet` and a scripted
// telnet terminal on libvterm: taller than 25 rows the door stays on rows 1-25 and every one of
// the three leaving wipes leaves no wall line and no menu item behind; wider than 80 columns it
// stands in the middle where the terminal has margins and at the left edge where it has none;
// afterwards the terminal is whole again (no scroll region, no margins, no origin mode) with the
// cursor on the row below the door's screen. The log names the terminal and the frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/scripted_terminal.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;

constexpr int visit_limit = 60;  // visits until each wipe has come up (all three: 1 - 3e-10)

enum class Wipe { top_down, bottom_up, scroll_out, unknown };

struct Case {
  const char* name;
  int columns, rows;
  bool margins;         // the terminal has left and right margins
  const char* charset;  // --charset: auto tests the terminal's characters too
  int left;             // the column the door's column 1 lands on
  const char* logged;   // what the log says of the door's screen
};

// The wipe a visit's last output ran (the door's own sequences, whatever the frame).
Wipe wipe_of(const std::string& seen) {
  size_t menu = seen.rfind("leave");
  if (menu == std::string::npos) return Wipe::unknown;
  std::string tail = seen.substr(menu);
  if (tail.find("\x1b[1;1H\x1b[K\x1b[2;1H\x1b[K") != std::string::npos) return Wipe::top_down;
  if (tail.find("\x1b[24;1H\x1b[K\x1b[23;1H\x1b[K") != std::string::npos) return Wipe::bottom_up;
  if (tail.find("\x1b[24;1H\n\n\n") != std::string::npos) return Wipe::scroll_out;
  return Wipe::unknown;
}

class TerminalSizes : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    data = dir + "/data";
    run = dir + "/run";
    mkdir(data.c_str(), 0700);
    std::string wall;
    for (int i = 1; i <= 10; ++i) wall += "wall line " + std::to_string(i) + "\r\n";
    temp_dir::write_file(data + "/ZVK!LINE.DAT", wall);
  }
  void TearDown() override { temp_dir::remove(dir); }
  std::string dir, data, run;
};

TEST_P(TerminalSizes, EveryWipeClearsTheDoorsScreenWhichStandsInItsFrame) {
  const Case& c = GetParam();
  Server server;
  ASSERT_TRUE(server.start_server({"--delay-scale", "0", "--charset", c.charset}, data, run))
      << server.log;
  std::set<Wipe> wipes;
  int visits = 0;
  while (wipes.size() < 3 && visits < visit_limit) {
    ++visits;
    RawClient connection;
    ASSERT_TRUE(connection.connect_to(server.port));
    ScriptedTerminal terminal;
    terminal.telnet = true;
    terminal.type = "xterm";
    terminal.columns = c.columns;
    terminal.rows = c.rows;
    terminal.margins = c.margins;
    terminal.open(connection.fd);
    connection.fd = -1;  // the terminal's now

    ASSERT_TRUE(terminal.wait_for([&] {
      return terminal.screen->row(menu_row + 2).find("leave") != std::string::npos;
    })) << terminal.seen;
    // The door's screen in its place: the menu from column 33 of the door's screen, the wall on
    // rows 4-13 (the sample settings centre it on column 40).
    EXPECT_EQ(terminal.screen->row(menu_row).find("add a line"),
              static_cast<size_t>(c.left - 1 + menu_column - 1 + 3))
        << terminal.screen->row(menu_row);
    for (int i = 1; i <= 10; ++i) {
      std::string row = terminal.screen->row(wall_top + i - 1);
      size_t at = row.find("wall line " + std::to_string(i));
      ASSERT_NE(at, std::string::npos) << "row " << wall_top + i - 1 << ": " << row;
      EXPECT_GE(at, static_cast<size_t>(c.left - 1)) << row;
      EXPECT_LT(at, static_cast<size_t>(c.left - 1 + 80)) << row;
    }

    terminal.send("\x1b[B\x1b[B\r");
    ASSERT_TRUE(terminal.wait_closed()) << "the visit ends";
    Wipe wipe = wipe_of(terminal.seen);
    ASSERT_NE(wipe, Wipe::unknown) << terminal.seen.substr(terminal.seen.rfind("leave"));
    wipes.insert(wipe);
    for (int r = 1; r <= c.rows; ++r) {
      std::string row = terminal.screen->row(r);
      for (const char* left_over : {"wall line", "add a line", "credits", "leave"})
        EXPECT_EQ(row.find(left_over), std::string::npos)
            << "wipe " << static_cast<int>(wipe) << " left row " << r << ": " << row;
    }
    // The cursor on the row below the door's screen, and the terminal whole again: positions
    // count from its corner, and its last row scrolls the whole screen.
    int below = c.rows > 25 ? 26 : c.rows;
    EXPECT_EQ(terminal.screen->cursor_row(), below);
    EXPECT_EQ(terminal.screen->cursor_column(), 1);
    terminal.screen->feed("next");
    EXPECT_EQ(terminal.screen->row(below), "next");
    terminal.screen->feed("\x1b[1;1Hcorner");
    EXPECT_EQ(terminal.screen->row(1), "corner");
    terminal.screen->feed("\x1b[" + std::to_string(c.rows) + ";1Hbottom\n");
    EXPECT_EQ(terminal.screen->row(c.rows - 1), "bottom");
  }
  EXPECT_EQ(wipes.size(), 3u) << "after " << visits << " visits";
  EXPECT_TRUE(
      server.wait_log(" " + std::to_string(c.columns) + "x" + std::to_string(c.rows) + ", "))
      << server.log;
  EXPECT_NE(server.log.find(c.logged), std::string::npos) << server.log;
}

const Case cases[] = {
    {"tall_80x40", 80, 40, true, "auto", 1, "the door's screen kept to rows 1-25\n"},
    {"wide_and_tall_132x43", 132, 43, true, "auto", 27,
     "the door's screen centred and kept to rows 1-25\n"},
    {"wide_and_tall_132x43_charset_given", 132, 43, true, "utf8", 27,
     "UTF-8 by --charset, the door's screen centred and kept to rows 1-25\n"},
    {"wide_without_margins_132x43", 132, 43, false, "auto", 1,
     "the door's screen at the left edge (no margins) and kept to rows 1-25\n"},
    {"wide_132x24", 132, 24, true, "auto", 27, "the door's screen centred\n"},
    {"plain_80x25", 80, 25, true, "auto", 1, "UTF-8 by the terminal's answer to the test\n"},
};

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalSizes, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
