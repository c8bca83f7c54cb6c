// Row 25's notices: the door's attributes followed through its SGR sequences (split across
// writes, mixed with other sequences) so that they can be put back, and the notice itself,
// shown and taken away on a real terminal emulator with the cursor where the door left it.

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

}  // namespace
