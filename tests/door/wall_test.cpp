// The wall reveal: bottom line first, four prints per line in dark grey, light grey, white and
// the final colour, 90 ms after each print, centred on request; a later showing blanks each
// line's field first.

#include "tests/door/fixture.h"

namespace door_test {
namespace {

using test_host::events;

class DoorWall : public DoorTest {};

TEST_F(DoorWall, RevealGoesFromLineTenUpInFourColoursWithPauses) {
  std::string file;
  for (int n = 1; n <= 10; ++n) file += "line " + std::to_string(n) + "\r\n";
  write_file(data_file(), file);
  test_host::Visit v = visit({{"c", "13"}});
  test_host::run_visit(v);

  std::vector<std::string> expected = {"announce ZVK!LINE|"};
  for (int n = 10; n >= 1; --n) {
    for (const char* colour : {"\x1b[1;30m", "\x1b[0;37m", "\x1b[1;37m", "\x1b[1;35m"}) {
      expected.push_back("out " + cursor_to(10, 3 + n - 1));
      expected.push_back(std::string("out ") + colour);
      expected.push_back("out line " + std::to_string(n));
      expected.push_back("delay 90");
    }
  }
  auto begin = std::find(v.trace.begin(), v.trace.end(), expected[0]);
  ASSERT_NE(begin, v.trace.end());
  EXPECT_EQ(std::vector<std::string>(begin, begin + expected.size()), expected);

  test_host::Screen screen = screen_before_wipe(v);
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(screen.row(3 + n - 1), std::string(9, ' ') + "line " + std::to_string(n));
    EXPECT_EQ(screen.at(10, 3 + n - 1).fg, 13);
  }
}

TEST_F(DoorWall, EmptyWallStillTakesItsPausesAndShowsNothing) {
  test_host::Visit v = visit();
  test_host::run_visit(v);
  EXPECT_EQ(events(v, "delay 90").size(), 40u);
  // 3.6 s of reveal and 1.68 s of wipe: nothing else pauses on the way in and out.
  EXPECT_EQ(test_host::total_delay(v), 3600u + 24 * 70);
  test_host::Screen screen = screen_before_wipe(v);
  for (int row = 3; row <= 12; ++row) EXPECT_EQ(screen.row(row), "") << row;
}

TEST_F(DoorWall, CentredLinesStandOnTheMiddleOfTheirField) {
  struct Case {
    int x, l;
    std::string text;
    int column;
  };
  const Case cases[] = {
      {1, 60, "0123456789", 26}, {1, 60, "01234567890", 26}, {1, 60, "", 31},
      {10, 40, "1234567", 27},   {5, 9, "abcd", 7},          {5, 79, std::string(79, 'w'), 5},
  };
  for (const Case& c : cases) {
    write_file(data_file(), std::string(9, '\n') + c.text + "\n");
    test_host::Visit v =
        visit({{"x", std::to_string(c.x)}, {"l", std::to_string(c.l)}, {"center", "on"}});
    test_host::run_visit(v);
    EXPECT_EQ(events(v, "out " + cursor_to(c.column, 12)).size(), 4u)
        << "x " << c.x << " l " << c.l << " text of " << c.text.size();
  }
}

TEST_F(DoorWall, ShowingAfterAnAddLeavesNothingOfTheLongerLinesBefore) {
  // Each line is shorter than the one below it, so after the wall moves up every row gets a
  // shorter line than it had; the new line is the shortest of all.
  std::string file;
  std::vector<std::string> lines;
  for (int n = 1; n <= 10; ++n) {
    lines.push_back(std::string(2 * (11 - n), static_cast<char>('a' + n)) + " the untyped line " +
                    std::to_string(n));
    file += lines.back() + "\r\n";
  }
  struct Case {
    Settings changes;
    int column_of_row_12;  // where the new line "hi" begins
  };
  const Case cases[] = {
      {{{"center", ""}}, 10},
      {{{"center", "1"}}, 10 + 40 / 2 - 1},
  };
  for (const Case& c : cases) {
    write_file(data_file(), file);
    test_host::Visit v = visit(c.changes);
    v.keys = keys({enter, leave_from_item1});
    v.lines = {"hi"};
    test_host::run_visit(v);
    test_host::Screen screen = screen_before_wipe(v);
    for (int n = 1; n <= 9; ++n) {
      const std::string& text = lines[n];
      int column = c.changes.at("center").empty() ? 10 : 10 + 20 - int(text.size()) / 2;
      EXPECT_EQ(screen.row(3 + n - 1), std::string(column - 1, ' ') + text)
          << "row " << 3 + n - 1 << ", center \"" << c.changes.at("center") << "\"";
    }
    EXPECT_EQ(screen.row(12), std::string(c.column_of_row_12 - 1, ' ') + "hi");
    EXPECT_EQ(screen.at(c.column_of_row_12, 12).fg, 11);
  }
}

TEST_F(DoorWall, FirstShowingPrintsOnlyTheLinesAndLaterOnesBlankTheFieldFirst) {
  write_file(data_file(), std::string(9, '\n') + "last\n");
  struct Case {
    Settings changes;
    std::string blank;  // what goes before the second showing's four prints of line 10
  };
  const Case cases[] = {
      {{}, "out " + cursor_to(10, 12) + "|out \x1b[40m|out " + std::string(40, ' ')},
      {{{"x", "70"}, {"l", "20"}},  // cut at the right edge: columns 70 to 80
       "out " + cursor_to(70, 12) + "|out \x1b[40m|out " + std::string(11, ' ')},
      {{{"x", "0"}, {"l", "5"}},  // column 0 stands in column 1
       "out " + cursor_to(0, 12) + "|out \x1b[40m|out " + std::string(5, ' ')},
      {{{"l", "0"}}, ""},   // no field
      {{{"y", "16"}}, ""},  // row 25 is not reached: nothing is blanked there
  };
  for (const Case& c : cases) {
    test_host::Visit v = visit(c.changes);
    v.keys = keys({enter, leave_from_item1});
    v.lines = {""};
    test_host::run_visit(v);
    std::vector<size_t> announces;
    for (size_t i = 0; i < v.trace.size(); ++i)
      if (v.trace[i] == "announce ZVK!LINE|") announces.push_back(i);
    ASSERT_EQ(announces.size(), 2u);
    auto joined = [&](size_t from, size_t count) {
      std::string text;
      for (size_t i = from; i < from + count && i < v.trace.size(); ++i)
        text += (text.empty() ? "" : "|") + v.trace[i];
      return text;
    };
    // Line 10's prints are the same in both showings; only the blank comes in front of them
    // the second time.
    std::string first = joined(announces[0] + 1, 12);
    std::string second = joined(announces[1] + 1, c.blank.empty() ? 12 : 15);
    EXPECT_EQ(second, c.blank.empty() ? first : c.blank + "|" + first) << ini(c.changes);
    EXPECT_EQ(first.find("\x1b[40m"), std::string::npos) << ini(c.changes);
  }
}

}  // namespace
}  // namespace door_test
