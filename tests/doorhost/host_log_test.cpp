// The sysop's log: lines appended to the file beside what was there, the file opened again under
// its name after logrotate moved it, text made safe for one line; the caller's plain line.

#include "doorhost/visit/host_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "doorhost/visit/refusal.h"
#include "tests/doorhost/temp_dir.h"

namespace {

class DoorhostLog : public ::testing::Test {
 protected:
  void SetUp() override {
    host_log::reset();
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    path = dir + "/doorhost.log";
  }
  void TearDown() override {
    host_log::reset();
    temp_dir::remove(dir);
  }
  std::string dir, path;
};

TEST_F(DoorhostLog, LinesAreAppendedAndTheFileIsOpenedAgainAfterItMoved) {
  temp_dir::write_file(path, "an older line\n");
  char error[512] = {};
  ASSERT_TRUE(host_log::open(path.c_str(), error, sizeof error)) << error;
  EXPECT_EQ(host_log::target(), host_log::Target::file);
  host_log::line("node %d connected", 3);
  host_log::to_log_only("node %d: the door cannot start: %s", 3, "no wall");
  std::string text = temp_dir::read_file(path);
  ASSERT_EQ(text.rfind("an older line\n", 0), 0u) << text;
  EXPECT_NE(text.find(" node 3 connected\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" node 3: the door cannot start: no wall\n"), std::string::npos) << text;
  // Each line starts with the local time: "YYYY-MM-DD HH:MM:SS ".
  size_t second = text.find('\n') + 1;
  EXPECT_EQ(text[second + 4], '-');
  EXPECT_EQ(text[second + 19], ' ');

  // logrotate moves the file: the next line goes to a new file under the log's name, also in a
  // process that never gets the server's SIGHUP.
  std::string moved = dir + "/doorhost.log.1";
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  host_log::line("after the move");
  std::string fresh = temp_dir::read_file(path);
  EXPECT_NE(fresh.find("after the move"), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find("an older line"), std::string::npos) << fresh;
  EXPECT_EQ(temp_dir::read_file(moved).find("after the move"), std::string::npos);
  ASSERT_TRUE(host_log::reopen(error, sizeof error)) << error;
  host_log::line("after the reopening");
  fresh = temp_dir::read_file(path);
  EXPECT_NE(fresh.find("after the move"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("after the reopening"), std::string::npos) << fresh;
}

TEST_F(DoorhostLog, ALogThatCannotBeOpenedIsNamedWithTheWayOut) {
  char error[512] = {};
  std::string nowhere = dir + "/no/such/dir/doorhost.log";
  EXPECT_FALSE(host_log::open(nowhere.c_str(), error, sizeof error));
  std::string message = error;
  EXPECT_NE(message.find("--log " + nowhere), std::string::npos) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_NE(message.find("--log syslog"), std::string::npos) << message;
  EXPECT_EQ(host_log::target(), host_log::Target::none);
  ASSERT_TRUE(host_log::open("syslog", error, sizeof error));
  EXPECT_EQ(host_log::target(), host_log::Target::syslog);
}

TEST_F(DoorhostLog, TextIsMadeSafeForOneLine) {
  struct Case {
    const char* text;
    const char* clean;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"two\nlines\r\n", "two?lines??"},
      {"esc \x1b[2J bell \x07 del \x7f", "esc ?[2J bell ? del ?"},
      {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},  // UTF-8 stays
      {"Jos\x82 M\x81ller \xc4\xb3",
       "Jos\xc3\xa9 M\xc3\xbcller \xe2\x94\x80\xe2\x94\x82"},  // CP437
      {"\xc3", "\xe2\x94\x9c"},  // a cut UTF-8 lead byte is a CP437 letter
  };
  for (const Case& c : cases) {
    char out[128];
    size_t length = host_log::clean(c.text, out, sizeof out);
    EXPECT_STREQ(out, c.clean) << c.text;
    EXPECT_EQ(length, std::string(c.clean).size());
  }
  char small[6];
  host_log::clean("\x82\x82\x82", small, sizeof small);  // two bytes each: two fit, never half
  EXPECT_STREQ(small, "\xc3\xa9\xc3\xa9");
}

TEST(DoorhostRefusal, TheCallersLineIsOnePlainLine) {
  struct Case {
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {"cannot use the data directory /srv/zvk: Permission denied",
       "\r\nThe door cannot start: cannot use the data directory /srv/zvk: Permission denied. Tell "
       "the sysop.\r\n"},
      {"ends with a period.", "\r\nThe door cannot start: ends with a period. Tell the sysop.\r\n"},
      {"new\nline and caf\xc3\xa9",
       "\r\nThe door cannot start: new?line and caf??. Tell the sysop.\r\n"},
  };
  for (const Case& c : cases) {
    char out[refusal::caller_line_limit];
    size_t length = refusal::caller_line(c.message, out, sizeof out);
    EXPECT_EQ(std::string(out, length), c.line);
  }
  std::string longer(1000, 'x');
  char out[refusal::caller_line_limit];
  size_t length = refusal::caller_line(longer.c_str(), out, sizeof out);
  std::string line(out, length);
  EXPECT_LT(length, sizeof out);
  EXPECT_EQ(line.substr(line.size() - 19), ". Tell the sysop.\r\n");
  EXPECT_EQ(line.rfind("\r\n", 0), 0u);
  EXPECT_EQ(line.find('\n', 2), line.size() - 1) << "one line";
}

}  // namespace
