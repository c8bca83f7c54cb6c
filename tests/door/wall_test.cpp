// The wall reveal: bottom line first, four prints per line in dark grey, light grey, white and
// the final colour, 90 ms after each print, centred on request.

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

}  // namespace
}  // namespace door_test
