// The settings source: quoted values, keys that are missing, the read limit, and the messages
// for a settings file that cannot serve.

#include "doorhost/settings_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorhost/host_ops.h"
#include "tests/doorhost/temp_dir.h"

namespace {

constexpr const char* sample =
    "; comment line\n"
    "x = 12\n"
    "m_1 = \"  add a line  \"\n"
    "m_2 = plain words here\n"
    "m_3 = \"\"\n"
    "inner = say \"hi\" now\n"
    "half = \"open only\n"
    "center =\n"
    "cp437 = \xfe\xb0\xdb\n"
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get(c.key, c.maximum), c.expected) << c.key << " max " << c.maximum;
  }
}

TEST_F(DoorhostSettings, MissingSourceReadsAsEmpty) {
  char buffer[8] = "junk";
  std::string missing = dir + "/none.ini";
  host_ops::get_setting_op(missing.c_str(), "x", buffer, 5);
  EXPECT_STREQ(buffer, "");
}

TEST_F(DoorhostSettings, CheckNamesTheFileAndTheProblem) {
  char error[512];
  EXPECT_TRUE(settings_source::check(path.c_str(), error, sizeof error));

  std::string missing = dir + "/none.ini";
  EXPECT_FALSE(settings_source::check(missing.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("none.ini"), std::string::npos) << error;
  EXPECT_NE(std::string(error).find("No such file"), std::string::npos) << error;

  std::string bad = dir + "/bad.ini";
  temp_dir::write_file(bad, "x = 1\nthis line has no equals sign\n");
  EXPECT_FALSE(settings_source::check(bad.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("line 2"), std::string::npos) << error;
}

}  // namespace
