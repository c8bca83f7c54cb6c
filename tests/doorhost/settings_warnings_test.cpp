// The warnings for settings the door will use badly: a table of one good layout with one or two
// lines changed, each with every warning it must give (no more), and the sample settings that
// ship with the program, which must give none.

#include "doorhost/settings/settings_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"

namespace {

// An 80x25 layout the door uses well, one key per line: x on line 1 ... m_nb on line 14.
const std::vector<std::string> good_layout = {
    "x = 6",
    "y = 4",
    "c = 11",
    "l = 70",
    "center = 1",
    "m_x = 33",
    "m_y = 17",
    "m_1 = \"   add a line   \"",
    "m_2 = \"    credits     \"",
    "m_3 = \"     leave      \"",
    "m_tc = 15",
    "m_tb = 1",
    "m_nc = 7",
    "m_nb = 0",
};

struct Change {
  int line;          // 1-based line of good_layout to replace; past its end: a line added
  std::string text;  // empty: the line is left out
};

struct Expected {
  const char* key;
  int line;          // 0: the key is missing
  const char* text;  // a part of the warning's text
};

struct Case {
  const char* name;
  std::vector<Change> changes;
  std::vector<Expected> warnings;
};

const Case cases[] = {
    {"letters for a column",
     {{1, "x = abc"}},
     {{"x", 1, "\"abc\" is not a number; the door reads it as 0"}}},
    {"digits then letters",
     {{1, "X = 12ab"}},
     {{"x", 1, "\"12ab\" is not a number; the door reads it as 12"}}},
    {"a number cut by the read limit",
     {{3, "c = 123456"}},
     {{"c", 3, "longer than 5 characters; the door reads only \"12345\", which is 12345"}}},
    {"a missing row", {{2, ""}}, {{"y", 0, "missing; the door reads it as 0"}}},
    {"an empty column", {{6, "m_x ="}}, {{"m_x", 6, "empty; the door reads it as 0"}}},
    {"colour 16", {{3, "c = 16"}}, {{"c", 3, "16 is no PC colour (0 to 15)"}}},
    {"colour -1", {{13, "m_nc = -1"}}, {{"m_nc", 13, "-1 is no PC colour"}}},
    {"a bright background after a bright foreground",
     {{12, "m_tb = 9"}},
     {{"m_tb", 12, "shows the background left in use before it (1 gives the same hue)"}}},
    {"a bright background after a dark foreground",
     {{14, "m_nb = 12"}},
     {{"m_nb", 14, "shows the terminal's default background (4 gives the same hue)"}}},
    {"background 16", {{12, "m_tb = 16"}}, {{"m_tb", 12, "16 is no background colour (0 to 7)"}}},
    {"the wall at column 80", {{1, "x = 80"}}, {{"x", 1, "column 80 is off the screen"}}},
    {"the wall at column 0", {{1, "x = 0"}}, {{"x", 1, "column 0 is off the screen's left edge"}}},
    {"no room for the frame's left mark", {{1, "x = 3"}}, {{"x", 1, "(x at least 4)"}}},
    {"wall line 10 on row 25", {{2, "y = 16"}}, {{"y", 2, "wall line 10 would reach row 25"}}},
    {"the wall above row 1", {{2, "y = 0"}}, {{"y", 2, "row 0 is off the screen's top edge"}}},
    {"menu item 3 on row 25", {{7, "m_y = 23"}}, {{"m_y", 7, "menu item 3 would reach row 25"}}},
    {"a line length past what a line holds",
     {{4, "l = 80"}},
     {{"l", 4, "80 is more than a stored line holds; the door uses 79"},
      {"l", 4, "lines of 79 characters from column 6 run to column 84"}}},
    {"lines past column 80", {{4, "l = 76"}}, {{"l", 4, "run to column 81"}}},
    {"the frame's right mark past column 80",
     {{4, "l = 73"}},
     {{"l", 4, "the input frame's right mark takes columns 79 to 81"}}},
    {"a line length of 0", {{4, "l = 0"}}, {{"l", 4, "callers cannot type a line"}}},
    {"centring given as 0", {{5, "center = 0"}}, {{"center", 5, "\"0\" switches centring on"}}},
    {"centring given as off",
     {{5, "center = OFF"}},
     {{"center", 5, "\"OFF\" switches centring on"}}},
    {"a label cut by the read limit",
     {{8, "m_1 = 123456789012345678901234567890"}},
     {{"m_1", 8, "30 characters; the door shows only the first 25"}}},
    {"labels past column 80",
     {{6, "m_x = 70"}},
     {{"m_1", 8, "runs to column 85"},
      {"m_2", 9, "runs to column 85"},
      {"m_3", 10, "runs to column 85"}}},
    {"a missing label", {{10, ""}}, {{"m_3", 0, "missing; the menu item has no label"}}},
    {"a carriage return inside a label",
     {{9, "m_2 = cre\rdits"}},
     {{"m_2", 9, "holds the control byte \\x0D at character 4"}}},
    {"an escape inside a label",
     {{10, "m_3 = \"\x1b[2Jleave\""}},
     {{"m_3", 10, "holds the control byte \\x1B at character 1"}}},
    {"a menu item on the input row",
     {{7, "m_y = 21"}},
     {{"m_y", 7, "a menu item would stand on row 23"}}},
    {"the menu on the wall",
     {{7, "m_y = 12"}},
     {{"m_y", 7,
       "the menu (rows 12 to 14, columns 33 to 48) lies on the wall (rows 4 to 13, columns 6 to "
       "75)"}}},
    {"the wall down to the input row and over the menu",
     {{2, "y = 14"}},
     {{"y", 2, "a wall line would stand on row 23"},
      {"m_y", 7, "lies on the wall (rows 14 to 23"}}},
    {"the menu beside a narrow wall", {{4, "l = 20"}, {6, "m_x = 40"}, {7, "m_y = 5"}}, {}},
    {"a colour appended to change it",
     {{15, "c = 4"}},
     {{"c", 15, "given again; line 3 gives it first, and that line is the one used"}}},
    {"a key given again in capitals, then a third time",
     {{15, "M_X = 40"}, {16, "m_x = 50"}},
     {{"M_X", 15, "line 6 gives it first"}, {"m_x", 16, "line 6 gives it first"}}},
    {"a key the door does not read, twice",
     {{15, "colour = 1"}, {16, "colour = 2"}},
     {{"colour", 16,
       "line 15 gives it first, and that line is the one used: this one is never "
       "read"}}},
};

std::string layout_with(const std::vector<Change>& changes) {
  std::vector<std::string> lines = good_layout;
  for (const Change& change : changes) {
    if (static_cast<size_t>(change.line) > lines.size()) lines.resize(change.line);
    lines[change.line - 1] = change.text;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class SettingsWarnings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    path = dir + "/zvkline.ini";
  }
  void TearDown() override { temp_dir::remove(dir); }
  std::string dir, path;
  settings_warnings::Found found;
};

TEST_F(SettingsWarnings, TheGoodLayoutAndTheSampleGiveNone) {
  temp_dir::write_file(path, layout_with({}));
  settings_warnings::look(path.c_str(), found);
  EXPECT_EQ(found.count, 0) << found.warnings[0].key << ": " << found.warnings[0].text;
  settings_warnings::look(SAMPLE_SETTINGS, found);
  EXPECT_EQ(found.count, 0) << found.warnings[0].key << ": " << found.warnings[0].text;
}

TEST_F(SettingsWarnings, EachBadValueIsNamedByKeyAndLine) {
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    temp_dir::write_file(path, layout_with(row.changes));
    settings_warnings::look(path.c_str(), found);
    ASSERT_EQ(found.count, static_cast<int>(row.warnings.size()))
        << (found.count > 0 ? found.warnings[0].text : "no warning");
    for (int i = 0; i < found.count; ++i) {
      const settings_warnings::Warning& got = found.warnings[i];
      const Expected& want = row.warnings[i];
      EXPECT_STREQ(got.key, want.key);
      EXPECT_EQ(got.line, want.line) << got.text;
      EXPECT_NE(std::string(got.text).find(want.text), std::string::npos) << got.text;
    }
  }
}

TEST_F(SettingsWarnings, TheMessageNamesFileLineAndKey) {
  settings_warnings::Warning warning;
  warning.line = 7;
  std::snprintf(warning.key, sizeof warning.key, "m_y");
  std::snprintf(warning.text, sizeof warning.text, "what is wrong");
  char out[256];
  settings_warnings::describe("/etc/z.ini", warning, out, sizeof out);
  EXPECT_STREQ(out, "settings file /etc/z.ini, line 7, key m_y: what is wrong");
  warning.line = 0;
  settings_warnings::describe("/etc/z.ini", warning, out, sizeof out);
  EXPECT_STREQ(out, "settings file /etc/z.ini, key m_y: what is wrong");
}

}  // namespace
