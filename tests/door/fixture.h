// Shared set-up for the door's tests: a fresh data directory per test and a settings file
// built from the sample values with any keys replaced.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/door/test_host.h"

namespace door_test {

using Settings = std::map<std::string, std::string>;

// Values that put the wall on rows 3-12 from column 10 and the menu on rows 15-17.
Settings sample_settings();
std::string ini(const Settings& settings);

// The bytes that choose menu items: Down moves the bar, Enter chooses.
std::vector<test_host::KeyItem> keys(std::initializer_list<std::vector<test_host::KeyItem>> parts);
extern const std::vector<test_host::KeyItem> down, up, enter;
// Enter on item 3 from item 1: Up (wraps to 3), Enter.
extern const std::vector<test_host::KeyItem> leave_from_item1;

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

class DoorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A visit with the sample settings (changed by `changes`) that leaves at once.
  test_host::Visit visit(const Settings& changes = {});
  std::string data_file() const { return dir_ + "/ZVK!LINE.DAT"; }
  std::string dir_;
};

}  // namespace door_test

namespace door_test {

// The ten texts of the k-th reveal (0-based), in slot order 1..10, as printed in their place.
std::vector<std::string> revealed_lines(const test_host::Visit& visit, int reveal = 0);
// The highlighted item of every menu drawing, in order (sample positions and colours).
std::vector<int> selections(const test_host::Visit& visit);
// The screen just before the leaving wipe began.
test_host::Screen screen_before_wipe(const test_host::Visit& visit);
std::string cursor_to(int column, int row);

}  // namespace door_test
