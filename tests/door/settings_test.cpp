// How the fourteen settings are read: read limits, number conversion, the centring flag by
// length alone, and the line length held to what a stored line can take.

#include <algorithm>
#include <filesystem>

#include "tests/door/fixture.h"

namespace door_test {
namespace {

using test_host::events;

bool sent(const test_host::Visit& v, const std::string& bytes) {
  return std::find(v.trace.begin(), v.trace.end(), "out " + bytes) != v.trace.end();
}

class DoorSettings : public DoorTest {};

TEST_F(DoorSettings, NumbersAndFlagsAreReadAsTheDoorSeesThem) {
  write_file(data_file(), std::string("0123456789\r\n") + std::string(9, '\r') + "\n");
  // Line 1 "0123456789" is written at row y; its column shows x and the centring.
  struct Case {
    Settings changes;
    std::string first_line_at;  // cursor sequence in front of line 1's prints
  };
  const Case cases[] = {
      {{{"x", "1"}, {"l", "60"}, {"center", "0"}}, cursor_to(26, 3)},   // "0" switches it on
      {{{"x", "1"}, {"l", "60"}, {"center", "no"}}, cursor_to(26, 3)},  // any text does
      {{{"x", "1"}, {"l", "60"}, {"center", ""}}, cursor_to(1, 3)},     // only empty is off
      {{{"x", "abc"}}, cursor_to(0, 3)},                                // no digits: 0
      {{{"y", "0000003"}}, cursor_to(10, 0)},                           // cut to "00000"
      {{{"x", "12abc"}}, cursor_to(12, 3)},                             // leading digits
      {{{"x", "-2"}}, cursor_to(-2, 3)},
  };
  for (const Case& c : cases) {
    test_host::Visit v = visit(c.changes);
    test_host::run_visit(v);
    EXPECT_TRUE(sent(v, c.first_line_at)) << ini(c.changes);
  }
}

TEST_F(DoorSettings, MissingCenterKeyLeavesCentringOff) {
  write_file(data_file(), "abc\r\n");
  Settings settings = sample_settings();
  settings.erase("center");
  test_host::Visit v = visit();
  v.settings = ini(settings);
  test_host::run_visit(v);
  EXPECT_TRUE(sent(v, cursor_to(10, 3)));
}

TEST_F(DoorSettings, LabelsAreCutToTwentyFiveCharacters) {
  const std::string long_label = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  test_host::Visit v = visit({{"m_2", long_label}});
  test_host::run_visit(v);
  EXPECT_TRUE(sent(v, long_label.substr(0, 25)));
  EXPECT_FALSE(sent(v, long_label.substr(0, 26)));
}

TEST_F(DoorSettings, LineLengthIsHeldToWhatAStoredLineHolds) {
  struct Case {
    std::string l;
    int maximum;
  };
  for (const Case& c : {Case{"100", 79}, Case{"79", 79}, Case{"-5", 0}, Case{"0", 0}}) {
    std::filesystem::remove(data_file());
    test_host::Visit v = visit({{"l", c.l}});
    v.keys = keys({enter, leave_from_item1});
    v.lines = {std::string(120, 'z')};
    test_host::run_visit(v);
    ASSERT_EQ(events(v, "input").size(), 1u) << c.l;
    EXPECT_EQ(events(v, "input")[0].rfind("input " + std::to_string(c.maximum) + " 128 ", 0), 0u)
        << c.l;
    std::string file = read_file(data_file());
    EXPECT_EQ(file.size(), 20u + c.maximum) << c.l;
  }
}

}  // namespace
}  // namespace door_test
