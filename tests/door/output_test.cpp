// The output layer as the caller's terminal receives it: colour sequences by PC colour number,
// cursor placement within the 79x24 the door addresses, and the three leaving wipes.

#include <algorithm>

#include "tests/door/fixture.h"

namespace door_test {
namespace {

using test_host::events;

const char* const foregrounds[16] = {"\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m",
                                     "\x1b[0;31m", "\x1b[0;35m", "\x1b[0;33m", "\x1b[0;37m",
                                     "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
                                     "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m"};
const char* const backgrounds[8] = {"\x1b[40m", "\x1b[44m", "\x1b[42m", "\x1b[46m",
                                    "\x1b[41m", "\x1b[45m", "\x1b[43m", "\x1b[47m"};

// The events of the first reveal of line 10 (four prints).
std::vector<std::string> first_line_prints(const test_host::Visit& v) {
  auto begin = std::find(v.trace.begin(), v.trace.end(), "announce ZVK!LINE|");
  std::vector<std::string> prints;
  for (auto e = begin + 1; e != v.trace.end() && prints.size() < 16; ++e) prints.push_back(*e);
  return prints;
}

class DoorOutput : public DoorTest {};

TEST_F(DoorOutput, FinalRevealColourUsesTheForegroundTableAndIgnoresOtherNumbers) {
  write_file(data_file(), std::string(9, '\n') + "last\n");
  for (int c = -1; c <= 16; ++c) {
    test_host::Visit v = visit({{"c", std::to_string(c)}});
    test_host::run_visit(v);
    std::vector<std::string> expected;
    for (int colour : {8, 7, 15, c}) {
      expected.push_back("out " + cursor_to(10, 12));
      if (colour >= 0 && colour <= 15)
        expected.push_back(std::string("out ") + foregrounds[colour]);
      expected.push_back("out last");
      expected.push_back("delay 90");
    }
    std::vector<std::string> got = first_line_prints(v);
    got.resize(expected.size());
    EXPECT_EQ(got, expected) << "c = " << c;
  }
}

TEST_F(DoorOutput, SelectedItemBackgroundUsesTheBackgroundTableOnly) {
  for (int b = -1; b <= 8; ++b) {
    test_host::Visit v = visit({{"m_tb", std::to_string(b)}});
    test_host::run_visit(v);
    std::vector<std::string> expected = {"out " + cursor_to(30, 15), "out \x1b[1;37m"};
    if (b >= 0 && b <= 7) expected.push_back(std::string("out ") + backgrounds[b]);
    expected.push_back("out Add a line");
    auto at = std::find(v.trace.begin(), v.trace.end(), expected[0]);
    ASSERT_NE(at, v.trace.end());
    EXPECT_EQ(std::vector<std::string>(at, at + expected.size()), expected) << "m_tb = " << b;
  }
}

TEST_F(DoorOutput, CursorIsPlacedOnlyWithinColumn79AndRow24) {
  write_file(data_file(), std::string(9, '\n') + "ten\n");
  struct Case {
    Settings changes;
    std::string line10_cursor;  // "" when no cursor sequence may precede line 10
  };
  const Case cases[] = {
      {{{"x", "79"}, {"y", "15"}}, cursor_to(79, 24)},
      {{{"x", "80"}, {"y", "15"}}, ""},
      {{{"x", "10"}, {"y", "16"}}, ""},  // line 10 would stand on row 25
      {{{"x", "0"}, {"y", "-4"}}, cursor_to(0, 5)},
  };
  for (const Case& c : cases) {
    test_host::Visit v = visit(c.changes);
    test_host::run_visit(v);
    std::vector<std::string> prints = first_line_prints(v);
    if (c.line10_cursor.empty()) {
      EXPECT_EQ(prints[0], std::string("out ") + foregrounds[8]) << ini(c.changes);
    } else {
      EXPECT_EQ(prints[0], "out " + c.line10_cursor) << ini(c.changes);
    }
  }
}

TEST_F(DoorOutput, InputFrameMayStandLeftOfColumnOne) {
  test_host::Visit v = visit({{"x", "1"}});
  v.keys = keys({enter, leave_from_item1});
  test_host::run_visit(v);
  EXPECT_EQ(events(v, "out " + cursor_to(-2, 23)).size(), 6u);
}

// What a wipe sends after the time is read: background black, then 24 steps of 70 ms.
std::vector<std::string> wipe_events(const test_host::Visit& v) {
  auto begin = std::find(v.trace.begin(), v.trace.end(), "time");
  return std::vector<std::string>(begin + 1, v.trace.end());
}

std::vector<std::string> row_wipe(int first, int step) {
  std::vector<std::string> expected = {"out \x1b[40m"};
  for (int i = 0, row = first; i < 24; ++i, row += step) {
    expected.insert(expected.end(), {"out " + cursor_to(1, row), "clear_eol", "delay 70"});
  }
  return expected;
}

std::vector<std::string> scroll_wipe() {
  std::vector<std::string> expected = {"out \x1b[40m", "out " + cursor_to(1, 24)};
  for (int i = 0; i < 24; ++i) expected.insert(expected.end(), {"out \n", "delay 70"});
  return expected;
}

TEST_F(DoorOutput, LeavingWipeIsChosenByTheLastOfSecondManyDraws) {
  struct Case {
    int16_t second;
    std::vector<int16_t> draws;
    int expected_draws;
    std::vector<std::string> wipe;
  };
  const Case cases[] = {
      {0, {2}, 0, row_wipe(1, 1)},        // no draw at second 0: top-down
      {1, {4}, 1, row_wipe(24, -1)},      // 4 % 3 = 1: bottom-up
      {1, {5}, 1, scroll_wipe()},         // 5 % 3 = 2: scroll-out
      {3, {2, 2, 3}, 3, row_wipe(1, 1)},  // the last draw counts
      {59, {32767}, 59, row_wipe(24, -1)},
  };
  for (const Case& c : cases) {
    test_host::Visit v = visit();
    v.second = c.second;
    v.rand_values = c.draws;
    test_host::run_visit(v);
    EXPECT_EQ(v.rand_calls, c.expected_draws) << "second " << c.second;
    EXPECT_EQ(wipe_events(v), c.wipe) << "second " << c.second;
  }
}

}  // namespace
}  // namespace door_test
