// The menu and its actions: wrap-around selection, the animated input frame and the one new
// line per visit, the credits flash, and leaving.

#include <algorithm>

#include "tests/door/fixture.h"

namespace door_test {
namespace {

using test_host::events;

// The events from the first one equal to `first`, `count` of them.
std::vector<std::string> slice(const test_host::Visit& v, const std::string& first, size_t count) {
  auto begin = std::find(v.trace.begin(), v.trace.end(), first);
  if (begin == v.trace.end()) return {};
  size_t left = static_cast<size_t>(v.trace.end() - begin);
  return std::vector<std::string>(begin, begin + std::min(count, left));
}

class DoorMenu : public DoorTest {};

TEST_F(DoorMenu, SelectionWrapsBothWays) {
  test_host::Visit v = visit();
  // 1 -> 3 -> 1 -> 2 -> 3 -> 2, credits (2 again), -> 3, leave.
  v.keys = keys({up, down, down, down, up, enter, down, enter});
  test_host::run_visit(v);
  EXPECT_EQ(selections(v), (std::vector<int>{1, 3, 1, 2, 3, 2, 2, 3}));
}

TEST_F(DoorMenu, AddingALineAnimatesTheFrameTakesTheLineAndRevealsTheWallAgain) {
  test_host::Visit v = visit();
  v.keys = keys({enter, leave_from_item1});
  v.lines = {"hello wall"};
  test_host::run_visit(v);

  std::vector<std::string> expected;
  for (const char* colour :
       {"\x1b[1;30m", "\x1b[0;37m", "\x1b[1;37m", "\x1b[1;36m", "\x1b[0;36m", "\x1b[1;30m"}) {
    expected.insert(
        expected.end(),
        {"delay 150", std::string("out ") + colour, "out " + cursor_to(7, 23), "out \xFE[\"",
         "out " + cursor_to(50, 23), "out \"]\xFE", "out " + cursor_to(10, 23)});
  }
  expected.insert(expected.end(),
                  {"out \x1b[1;36m", "input 40 128 hello wall", "out " + cursor_to(1, 23),
                   "clear_eol", "out " + cursor_to(1, 1), "announce ZVK!LINE|"});
  EXPECT_EQ(slice(v, "delay 150", expected.size()), expected);
  EXPECT_EQ(revealed_lines(v, 1)[9], "hello wall");
  EXPECT_EQ(selections(v), (std::vector<int>{1, 1, 3}));

  test_host::Screen screen = screen_before_wipe(v);
  EXPECT_EQ(screen.row(12), std::string(9, ' ') + "hello wall");
  EXPECT_EQ(screen.row(23), "");
}

TEST_F(DoorMenu, OnlyOneLinePerVisitAndTheNextVisitMayAddAgain) {
  test_host::Visit first = visit();
  first.keys = keys({enter, enter, leave_from_item1});
  first.lines = {"first", "second"};
  test_host::run_visit(first);
  EXPECT_EQ(events(first, "input").size(), 1u);
  EXPECT_EQ(events(first, "announce").size(), 2u);
  // The second Enter on item 1 draws nothing: the next drawing is the one after Up.
  EXPECT_EQ(selections(first), (std::vector<int>{1, 1, 3}));

  test_host::Visit next = visit();
  next.keys = keys({enter, leave_from_item1});
  next.lines = {"again"};
  test_host::run_visit(next);
  EXPECT_EQ(events(next, "input").size(), 1u);
  std::string file = read_file(data_file());
  EXPECT_NE(file.find("first\r\nagain\r\n"), std::string::npos);
}

TEST_F(DoorMenu, NothingTypedClearsTheRowRevealsTheSameWallAndAllowsAnotherTry) {
  write_file(data_file(), "old\r\n");
  test_host::Visit v = visit();
  v.keys = keys({enter, enter, leave_from_item1});
  v.lines = {"", "now"};
  test_host::run_visit(v);
  EXPECT_EQ(events(v, "input").size(), 2u);
  EXPECT_EQ(events(v, "announce").size(), 3u);
  EXPECT_EQ(revealed_lines(v, 1), revealed_lines(v, 0));
  EXPECT_EQ(revealed_lines(v, 2)[9], "now");
  EXPECT_EQ(selections(v), (std::vector<int>{1, 1, 1, 3}));
}

TEST_F(DoorMenu, CreditsFlashInPlaceAndLeaveRow23EmptyWithItemTwoStillSelected) {
  test_host::Visit v = visit();
  v.keys = keys({down, enter, down, enter});
  test_host::run_visit(v);
  std::vector<std::string> expected;
  for (const char* colour : {"\x1b[1;30m", "\x1b[0;32m", "\x1b[1;32m", "\x1b[1;33m", "\x1b[1;32m",
                             "\x1b[0;32m", "\x1b[1;30m"}) {
    expected.insert(expected.end(), {"out " + cursor_to(20, 23), std::string("out ") + colour,
                                     "delay 190", "out SCRiBBLEZ v1.0 CODED BY !ZORBLAX!^ZVK"});
  }
  expected.insert(expected.end(), {"delay 190", "out " + cursor_to(1, 23), "clear_eol"});
  EXPECT_EQ(slice(v, "out " + cursor_to(20, 23), expected.size()), expected);
  EXPECT_EQ(selections(v), (std::vector<int>{1, 2, 2, 3}));
  EXPECT_EQ(screen_before_wipe(v).row(23), "");
}

TEST_F(DoorMenu, MenuStandsWithItsLabelsInTheirColours) {
  test_host::Visit v = visit();
  test_host::run_visit(v);
  test_host::Screen screen = screen_before_wipe(v);
  EXPECT_EQ(screen.row(15).substr(29), "Add a line");
  EXPECT_EQ(screen.row(16).substr(29), "Credits");
  EXPECT_EQ(screen.row(17).substr(29), "Leave");
  // Leave is highlighted (Up from item 1) as the caller chooses it.
  EXPECT_EQ(screen.at(30, 17).fg, 15);
  EXPECT_EQ(screen.at(30, 17).bg, 1);
  EXPECT_EQ(screen.at(30, 15).fg, 7);
  EXPECT_EQ(screen.at(30, 15).bg, 0);
  // The highlight is as wide as the label.
  EXPECT_EQ(screen.at(35, 17).bg, 0);
}

}  // namespace
}  // namespace door_test
