// Temporary data directories and settings files for the door's tests.

#include "tests/door/fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace door_test {

using test_host::KeyItem;

const std::vector<KeyItem> down = test_host::text("\x1b[B");
const std::vector<KeyItem> up = test_host::text("\x1b[A");
const std::vector<KeyItem> enter = test_host::text("\r");
const std::vector<KeyItem> leave_from_item1 = test_host::text("\x1b[A\r");

Settings sample_settings() {
  return {{"x", "10"},        {"y", "3"},       {"c", "11"},    {"l", "40"},
          {"center", ""},     {"m_x", "30"},    {"m_y", "15"},  {"m_1", "Add a line"},
          {"m_2", "Credits"}, {"m_3", "Leave"}, {"m_tc", "15"}, {"m_tb", "1"},
          {"m_nc", "7"},      {"m_nb", "0"}};
}

std::string ini(const Settings& settings) {
  std::string text;
  for (const auto& [key, value] : settings) text += key + " = \"" + value + "\"\n";
  return text;
}

std::vector<KeyItem> keys(std::initializer_list<std::vector<KeyItem>> parts) {
  std::vector<KeyItem> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void DoorTest::SetUp() {
  char pattern[] = "/tmp/door-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
}

void DoorTest::TearDown() {
  std::filesystem::remove_all(dir_);
}

test_host::Visit DoorTest::visit(const Settings& changes) {
  Settings settings = sample_settings();
  for (const auto& [key, value] : changes) settings[key] = value;
  test_host::Visit v;
  v.settings = ini(settings);
  v.data_dir = dir_;
  v.keys = leave_from_item1;
  return v;
}

}  // namespace door_test

namespace door_test {

std::string cursor_to(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::vector<std::string> revealed_lines(const test_host::Visit& visit, int reveal) {
  std::vector<std::string> printed;
  for (size_t i = 1; i < visit.trace.size(); ++i) {
    if (visit.trace[i] == "delay 90" && visit.trace[i - 1].rfind("out ", 0) == 0) {
      printed.push_back(visit.trace[i - 1].substr(4));
    }
  }
  std::vector<std::string> slots(10);
  size_t first = static_cast<size_t>(reveal) * 40;
  if (printed.size() < first + 40) return {};
  // Line 10 comes first, four prints each; the fourth is the final one.
  for (int n = 10; n >= 1; --n) slots[n - 1] = printed[first + (10 - n) * 4 + 3];
  return slots;
}

std::vector<int> selections(const test_host::Visit& visit) {
  const std::string selected_fg = "out \x1b[1;37m";  // m_tc 15 of the sample settings
  std::vector<int> found;
  for (size_t i = 0; i + 1 < visit.trace.size(); ++i) {
    for (int item = 1; item <= 3; ++item) {
      if (visit.trace[i] == "out " + cursor_to(30, 14 + item) && visit.trace[i + 1] == selected_fg)
        found.push_back(item);
    }
  }
  return found;
}

test_host::Screen screen_before_wipe(const test_host::Visit& visit) {
  return test_host::render(visit.output.substr(0, visit.wipe_start));
}

}  // namespace door_test
