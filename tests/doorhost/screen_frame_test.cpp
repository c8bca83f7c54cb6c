// The door's frame in terminals of every size, on libvterm: where the door's positions land,
// what a scrolling line feed on row 25 moves, where a notice stands and comes back from, a
// terminal that grows taller during the visit, and the terminal whole again after the frame.

#include "doorhost/session/screen_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "doorhost/session/notice_row.h"
#include "tests/doorhost/vterm_screen.h"

namespace {

std::string entered() {
  char out[screen_frame::sequence_limit];
  return std::string(out, screen_frame::enter(out));
}

std::string left() {
  char out[screen_frame::sequence_limit];
  return std::string(out, screen_frame::leave(out));
}

TEST(DoorhostScreenFrame, TheDoorsScreenStandsInItsFrameAndTheFrameGoesAgain) {
  struct Case {
    int columns, rows;
    bool margins;
    bool tall, centred;
    int left;           // the terminal's column of the door's column 1
    int notice_row;     // the row the host's notices use
    int notice_column;  // the terminal's column a notice starts at
  };
  const Case cases[] = {
      {80, 25, true, false, false, 1, 25, 1},  {80, 24, true, false, false, 1, 24, 1},
      {80, 40, true, true, false, 1, 25, 1},   {132, 43, true, true, true, 27, 25, 27},
      {132, 43, false, true, false, 1, 25, 1}, {132, 24, true, false, true, 27, 24, 27},
      {81, 30, true, true, true, 1, 25, 1},    {100, 25, true, false, true, 11, 25, 11},
      {0, 0, true, false, false, 1, 25, 1},  // unknown: as 80x25, nothing sent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) +
                 (c.margins ? " with margins" : ""));
    int columns = c.columns > 0 ? c.columns : 80, rows = c.rows > 0 ? c.rows : 25;
    screen_frame::choose(c.columns, c.rows, c.margins);
    EXPECT_EQ(screen_frame::tall(), c.tall);
    EXPECT_EQ(screen_frame::centred(), c.centred);
    EXPECT_EQ(screen_frame::left(), c.left);
    EXPECT_EQ(entered().empty(), !c.tall && !c.centred);
    VtermScreen screen(false, rows, columns);
    // The door: its screen cleared, a line on row 3, the menu on row 19, a notice, the scroll-out
    // wipe's 24 line feeds from row 24.
    std::string door = entered() + "\x1b[40m\x1b[2J\x1b[1;37m\x1b[3;1Hwall\x1b[19;70Hmenu";
    screen.feed(door);
    EXPECT_EQ(screen.row(3), std::string(c.left - 1, ' ') + "wall");
    EXPECT_EQ(screen.cell(c.left + 69, 19).ch, static_cast<uint32_t>('m'));
    notice_row::reset();
    notice_row::set_size(screen_frame::columns(), screen_frame::rows(), screen_frame::centred());
    notice_row::watch(door.data(), door.size());
    EXPECT_EQ(notice_row::row(), c.notice_row);
    char out[notice_row::sequence_limit];
    screen.feed(std::string(out, notice_row::show("notice", out)));
    EXPECT_EQ(screen.row(c.notice_row), std::string(c.notice_column - 1, ' ') + "notice");
    EXPECT_EQ(screen.cell(c.notice_column + 40, c.notice_row).bg, 4) << "the notice's blue";
    if (c.centred) {
      EXPECT_NE(screen.cell(c.left - 1, c.notice_row).bg, 4) << "nothing left of the frame";
      EXPECT_NE(screen.cell(c.left + 80, c.notice_row).bg, 4) << "nothing right of the frame";
    }
    EXPECT_EQ(screen.cursor_row(), 19) << "the cursor back where the door left it";
    EXPECT_EQ(screen.cursor_column(), c.left + 73);
    screen.feed(std::string(out, notice_row::clear(out)));
    screen.feed("\x1b[24;1H" + std::string(24, '\n'));
    for (int r = 1; r <= rows; ++r)
      EXPECT_EQ(screen.row(r), "") << "row " << r << " after the wipe";

    // Afterwards: the cursor below the door's screen, positions from the terminal's corner,
    // and the terminal's last row scrolls all of it.
    screen.feed(left() + std::string(out, notice_row::leave_screen(out)));
    EXPECT_EQ(screen.cursor_row(), c.tall ? 26 : rows);
    EXPECT_EQ(screen.cursor_column(), 1);
    screen.feed("\x1b[1;1Hcorner");
    EXPECT_EQ(screen.row(1), "corner");
    screen.feed("\x1b[" + std::to_string(rows) + ";1Hlast\n");
    EXPECT_EQ(screen.row(rows - 1), "last");
  }
  screen_frame::reset();
}

TEST(DoorhostScreenFrame, ATerminalThatGrowsDuringTheVisitGetsItsScrollRegionWithTheCursorKept) {
  struct Case {
    int columns, rows;  // at the start
    int new_rows;
    bool margins;
    int left;
  };
  const Case cases[] = {{80, 25, 40, true, 1}, {132, 30, 50, true, 27}, {80, 40, 24, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " to " +
                 std::to_string(c.new_rows) + " rows");
    screen_frame::choose(c.columns, c.rows, c.margins);
    int rows = c.new_rows > c.rows ? c.new_rows : c.rows;
    VtermScreen screen(false, rows, c.columns);
    screen.feed(entered() + "\x1b[2J\x1b[10;5Htext");
    char out[screen_frame::sequence_limit];
    std::string resized(out, screen_frame::resize(c.columns, c.new_rows, out));
    EXPECT_EQ(screen_frame::tall(), c.new_rows > 25);
    screen.feed(resized + "!");
    EXPECT_EQ(screen.row(10), std::string(c.left + 3, ' ') + "text!");
    screen.feed("\x1b[24;1H" + std::string(24, '\n'));
    if (c.new_rows > 25) {
      for (int r = 1; r <= rows; ++r) EXPECT_EQ(screen.row(r), "") << "row " << r;
    }
  }
  screen_frame::reset();
}

}  // namespace
