// The last row's notices: the door's attributes followed through its SGR sequences (split
// across writes, mixed with other sequences) so that they can be put back, and the notice
// itself, shown and taken away on a real terminal emulator with the cursor where the door left
// it, on the row and within the width the terminal announced; and the end of a visit's screen.

#include "doorhost/session/notice_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doorhost/vterm_screen.h"

namespace {

std::string attributes_after(const std::vector<std::string>& writes) {
  notice_row::reset();
  for (const std::string& w : writes) notice_row::watch(w.data(), w.size());
  char out[notice_row::sequence_limit];
  return std::string(out, notice_row::attributes(out));
}

TEST(DoorhostNoticeRow, TheDoorsAttributesAreFollowed) {
  struct Case {
    std::vector<std::string> writes;
    const char* attributes;
  };
  const Case cases[] = {
      {{}, "\x1b[0m"},
      {{"\x1b[1;33m"}, "\x1b[0;1;33m"},
      {{"\x1b[0;37m", "\x1b[44m"}, "\x1b[0;37;44m"},  // the door's foreground, then background
      {{"\x1b[1;3", "6mtext\x1b[4", "1m"}, "\x1b[0;1;36;41m"},  // split across writes
      {{"\x1b[1;31m\x1b[m"}, "\x1b[0m"},                        // CSI m resets
      {{"\x1b[5;7m\x1b[25;27m\x1b[1m\x1b[22m"}, "\x1b[0m"},
      {{"\x1b[32m\x1b[2J\x1b[10;5H\x1b[K\x1b[?25l"}, "\x1b[0;32m"},  // other sequences skipped
      {{"\x1b[38;5;200;1m\x1b[48;2;1;2;3m"}, "\x1b[0;1m"},           // extended colours skipped
      {{"\x1b[95;104m\x1b[39m"}, "\x1b[0;104m"},
      {{"\x1b[31", "\x1b[1m"}, "\x1b[0;1m"},  // an escape inside a sequence starts a new one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attributes_after(c.writes), c.attributes) << testing::PrintToString(c.writes);
  }
}

TEST(DoorhostNoticeRow, ANoticeStandsOnRow25AndGoesWithTheCursorAndColoursBack) {
  VtermScreen screen(false);
  std::string door = "\x1b[40m\x1b[2J\x1b[0;36m\x1b[44m\x1b[12;30Hmenu";
  screen.feed(door);
  notice_row::reset();
  notice_row::watch(door.data(), door.size());
  char out[notice_row::sequence_limit];
  std::string long_text(100, 'n');
  screen.feed(std::string(out, notice_row::show(long_text.c_str(), out)));
  EXPECT_EQ(screen.row(25), std::string(notice_row::text_limit, 'n'))
      << "never the last column, so the screen cannot scroll";
  EXPECT_EQ(screen.row(24), "");
  EXPECT_EQ(screen.cursor_row(), 12);
  EXPECT_EQ(screen.cursor_column(), 34);
  screen.feed(std::string(out, notice_row::clear(out)));
  screen.feed("!");
  EXPECT_EQ(screen.row(25), "");
  EXPECT_EQ(screen.row(12), std::string(29, ' ') + "menu!");
  VtermScreen::Cell mark = screen.cell(34, 12);
  EXPECT_EQ(mark.fg, 6);
  EXPECT_EQ(mark.bg, 4);
  EXPECT_FALSE(mark.bold);
}

TEST(DoorhostNoticeRow, NoticesAndTheEndOfTheScreenFollowTheAnnouncedSize) {
  struct Case {
    int columns, rows;  // as announced, 0 for not
    int screen_columns, screen_rows;
    int notice_row;
    size_t notice_width;
  };
  const Case cases[] = {
      {0, 0, 80, 25, 25, notice_row::text_limit},
      {80, 24, 80, 24, 24, notice_row::text_limit},
      {40, 30, 40, 30, 30, 39},
      {132, 50, 132, 50, 50, notice_row::text_limit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    VtermScreen screen(false, c.screen_rows, c.screen_columns);
    std::string door = "\x1b[40m\x1b[2J\x1b[1;33m\x1b[44m\x1b[?25l\x1b[10;5Hdoor";
    screen.feed(door);
    notice_row::reset();
    notice_row::set_size(c.columns, c.rows);
    notice_row::watch(door.data(), door.size());
    EXPECT_EQ(notice_row::row(), c.notice_row);
    char out[notice_row::sequence_limit];
    std::string long_text(100, 'n');
    screen.feed(std::string(out, notice_row::show(long_text.c_str(), out)));
    EXPECT_EQ(screen.row(c.notice_row), std::string(c.notice_width, 'n'));
    EXPECT_EQ(screen.row(c.notice_row - 1), "");
    EXPECT_EQ(screen.cursor_row(), 10);

    std::string end(out, notice_row::leave_screen(out));
    EXPECT_TRUE(end.size() >= 2 && end.compare(end.size() - 2, 2, "\r\n") == 0) << "CR LF last";
    screen.feed(end + "next");
    // The screen scrolled by one: the notice is one row up, the text that follows is on a
    // fresh last row of its own, in plain attributes, with the cursor shown.
    EXPECT_EQ(screen.row(c.notice_row - 1), std::string(c.notice_width, 'n'));
    EXPECT_EQ(screen.row(c.screen_rows), "next");
    VtermScreen::Cell after = screen.cell(1, c.screen_rows);
    EXPECT_EQ(after.fg, -1);
    EXPECT_EQ(after.bg, -1);
    EXPECT_FALSE(after.bold);
    EXPECT_TRUE(screen.cursor_visible());
  }
}

}  // namespace
