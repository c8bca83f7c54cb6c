// The settings source: quoted values, indented keys, comments, keys that are missing, the read
// limit, and the messages for a settings file that cannot serve.

#include "doorhost/settings/settings_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "doorhost/host/host_ops.h"
#include "tests/doorhost/temp_dir.h"

namespace {

constexpr const char* sample =
    "; comment line\n"
    "x = 12\n"
    "  indented = 30\n"
    "\tm_y = 17\n"
    "m_1 = \"  add a line  \"\n"
    "m_2 = plain words here\n"
    "m_3 = \"\"\n"
    "inner = say \"hi\" now\n"
    "half = \"open only\n"
    "center =\n"
    "cp437 = \xfe\xb0\xdb\n"
    "semi = \"abc ; def\"\n"
    "semi_after = \"abc\" ; a comment\n"
    "plain_after = abc ; a comment\n"
    "plain_inner = abc;def\n"
    "dos = ends in CR LF\r\n"
    "# another comment = 1\n"
    "[other]\n"
    "y = 5\n"
    "x = 99\n";

struct Case {
  const char* key;
  int16_t maximum;
  const char* expected;
};

class DoorhostSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    path = dir + "/zvkline.ini";
    temp_dir::write_file(path, sample);
  }
  void TearDown() override { temp_dir::remove(dir); }

  std::string get(const char* key, int16_t maximum) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    host_ops::get_setting_op(path.c_str(), key, buffer, maximum);
    EXPECT_LE(std::strlen(buffer), static_cast<size_t>(maximum > 0 ? maximum : 0)) << key;
    return buffer;
  }

  std::string dir, path;
};

TEST_F(DoorhostSettings, ValuesByKeyWithQuotesAndLimit) {
  const Case cases[] = {
      {"x", 5, "12"},                   // the first line with the key wins
      {"y", 5, "5"},                    // sections are ignored
      {"m_1", 25, "  add a line  "},    // quotes keep the spaces
      {"m_1", 5, "  add"},              // at most the maximum
      {"m_2", 25, "plain words here"},  // blanks around the value go
      {"m_2", 25, "plain words here"},
      {"m_3", 25, ""},                  // empty quotes: empty
      {"inner", 25, "say \"hi\" now"},  // inner quotes stay
      {"half", 25, "\"open only"},      // a single quote is kept
      {"center", 5, ""},                // present but empty
      {"cp437", 5, "\xfe\xb0\xdb"},     // code page 437 bytes pass
      {"missing", 25, ""},              // absent: empty
      {"M_1", 25, "  add a line  "},    // keys match without regard to case
      {"x", 0, ""},                     // nothing may be copied
      {"x", -3, ""},
      {"x", 1, "1"},
      {"indented", 5, "30"},  // an indented line is a key line of its own
      {"m_y", 5, "17"},
      {"semi", 25, "abc ; def"},  // a quoted value keeps its ";"
      {"semi_after", 25, "abc"},
      {"plain_after", 25, "abc"},  // unquoted, a ";" after a blank starts a comment
      {"plain_inner", 25, "abc;def"},
      {"dos", 25, "ends in CR LF"},
      {"# another comment", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.key, c.maximum), c.expected) << c.key << " max " << c.maximum;
  }
}

TEST_F(DoorhostSettings, SourceThatCannotServeReadsAsEmptyAtOnce) {
  std::string fifo = dir + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& source : {dir + "/none.ini", dir, fifo, std::string("/dev/zero")}) {
    char buffer[8] = "junk";
    host_ops::get_setting_op(source.c_str(), "x", buffer, 5);
    EXPECT_STREQ(buffer, "") << source;
  }
}

TEST_F(DoorhostSettings, CheckNamesTheFileAndTheProblem) {
  char error[512];
  EXPECT_TRUE(settings_source::check(path.c_str(), error, sizeof error)) << error;

  std::string longest = "m_1 = " + std::string(settings_source::line_limit - 6, 'w');
  std::string fifo = dir + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;  // written into the directory unless it is a path of its own
    std::string text;
    std::string message;  // empty: the file is taken
  };
  const Case cases[] = {
      {"none.ini", "", "none.ini: No such file"},
      {"bad.ini", "x = 1\nthis line has no equals sign\n",
       "bad.ini, line 2: expected `key = value`"},
      {"nokey.ini", "x = 1\n = 5\n", "nokey.ini, line 2: expected `key = value`"},
      {"section.ini", "[open\nx = 1\n", "section.ini, line 1: expected `[section]`"},
      {"quote.ini", "x = 1\n\nm_1 = \"abc\" def\n",
       "quote.ini, line 3: text after the closing quote"},
      {"longest.ini", "x = 1\n" + longest + "\r\n", ""},
      {"long.ini", "x = 1\ny = 2\n" + longest + "w\n",
       "long.ini, line 3: longer than 255 characters"},
      // A long label must not smuggle in a second setting behind the cut.
      {"smuggle.ini", "m_1 = " + std::string(300, 'a') + " x = 99\n",
       "smuggle.ini, line 1: longer than 255 characters"},
      {"zero.ini", std::string("x = 1\0 y = 2\n", 14), "zero.ini, line 1: a zero byte"},
      {"large.ini", std::string(settings_source::file_limit + 1, '\n'),
       "large.ini: it is larger than 65536 bytes"},
      {"limit.ini", std::string(settings_source::file_limit, '\n'), ""},
      {"empty.ini", "", ""},
      {fifo, "", "fifo.ini: it is not a regular file"},
      {"/dev/zero", "", "/dev/zero: it is not a regular file"},
      {"/dev/null", "", "/dev/null: it is not a regular file"},
      {dir, "", ": it is a directory"},
  };
  for (const Case& c : cases) {
    std::string file = c.name[0] == '/' ? c.name : dir + "/" + c.name;
    if (c.name[0] != '/' && c.name != "none.ini") temp_dir::write_file(file, c.text);
    bool taken = settings_source::check(file.c_str(), error, sizeof error);
    EXPECT_EQ(taken, c.message.empty()) << c.name << ": " << error;
    if (!taken) {
      EXPECT_NE(std::string(error).find(c.message), std::string::npos) << error;
    }
  }
}

}  // namespace
