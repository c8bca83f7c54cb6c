// The link file: what a sysop writes, read into the link, and every refusal naming the file, the
// line and the fix.
#include <gtest/gtest.h>

#include <string>

#include "doorhost/wall/ftn/interbbs.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/ftn/ftn_fixture.h"

namespace {

struct LinkCase {
  const char* name;
  const char* text;
  const char* error;  // a part of the expected error, or null when the file is good
};

const LinkCase link_cases[] = {
    {"complete",
     "area = /var/spool/ftn/fsx\nformat = msg\naddress = 21:1/100.2\nbbs = My Board\n"
     "author = Guest\nafter-post = crashmail SETTINGS /etc/cm.prefs SCAN\n"
     "area-name = FSX_TST\n",
     nullptr},
    {"comments, quotes, CR LF",
     "; the link\r\n# another\r\n\r\n  AREA = \"/srv/a b\"\r\n"
     "Format=JAM\r\naddress=1:2/3\r\nbbs = \"Board ; One\"\r\n",
     nullptr},
    {"missing bbs", "area = /a\nformat = jam\naddress = 1:2/3\n", "the key `bbs` is missing"},
    {"missing area", "format = jam\naddress = 1:2/3\nbbs = B\n", "the key `area` is missing"},
    {"unknown key", "area = /a\nformat = jam\naddress = 1:2/3\nbbs = B\nnetwork = fsx\n",
     ":5: unknown key `network`"},
    {"bad format", "area = /a\nformat = squish\naddress = 1:2/3\nbbs = B\n",
     ":2: format: the format is neither jam nor msg"},
    {"address without node", "area = /a\nformat = jam\naddress = 21:1\nbbs = B\n",
     ":3: address: not an FTN address"},
    {"address with letters", "area = /a\nformat = jam\naddress = 21:1/x\nbbs = B\n",
     ":3: address: not an FTN address"},
    {"zone zero", "area = /a\nformat = jam\naddress = 0:1/2\nbbs = B\n", ":3: address"},
    {"no equals sign", "area /a\n", ":1: not a `key = value` line"},
    {"key twice", "area = /a\narea = /b\n", ":2: `area` is given again (first on line 1)"},
    {"empty value", "area =\n", ":1: area: the value is empty"},
    {"unclosed quote", "bbs = \"My Board\n", ":1: the value's closing \" is missing"},
    {"long name",
     "bbs = 0123456789012345678901234567890123456789012345678901234567890123456789012\n",
     ":1: bbs: the name is longer than 71 characters"},
    {"area tag with blank", "area-name = FSX DAT\n", ":1: area-name: an area's tag has no blanks"},
    {"control byte in a name", "bbs = My\x1b[5mBoard\n",
     ":1: bbs: the name holds control characters"},
};

class LinkFile : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkFile, ReadsOrRefusesWithTheLine) {
  const LinkCase& c = GetParam();
  ftn_fixture::TempRoot root;
  const std::string& dir = root.path;
  std::string path = dir + "/interbbs.ini";
  temp_dir::write_file(path, c.text);
  interbbs::Link link;
  char error[8192] = {};
  bool ok = interbbs::read_link(path.c_str(), link, error, sizeof error);
  if (c.error == nullptr) {
    EXPECT_TRUE(ok) << error;
    EXPECT_STREQ(link.file, path.c_str());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string(error).find(c.error), std::string::npos) << error;
    EXPECT_EQ(std::string(error).rfind(path, 0), 0u) << "names the file first: " << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkFile, testing::ValuesIn(link_cases),
                         [](const testing::TestParamInfo<LinkCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; c++)
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(LinkFileValues, TakesEveryKeyAndKeepsDefaults) {
  ftn_fixture::TempRoot root;
  const std::string& dir = root.path;
  std::string path = dir + "/a.ini";
  temp_dir::write_file(path, link_cases[0].text);
  interbbs::Link link;
  char error[8192] = {};
  ASSERT_TRUE(interbbs::read_link(path.c_str(), link, error, sizeof error)) << error;
  EXPECT_STREQ(link.area, "/var/spool/ftn/fsx");
  EXPECT_EQ(link.format, interbbs::AreaFormat::msg);
  EXPECT_EQ(link.address.zone, 21);
  EXPECT_EQ(link.address.net, 1);
  EXPECT_EQ(link.address.node, 100);
  EXPECT_EQ(link.address.point, 2);
  EXPECT_STREQ(link.bbs, "My Board");
  EXPECT_STREQ(link.author, "Guest");
  EXPECT_STREQ(link.after_post, "crashmail SETTINGS /etc/cm.prefs SCAN");
  EXPECT_STREQ(link.area_name, "FSX_TST");

  temp_dir::write_file(path, link_cases[1].text);
  interbbs::Link second;
  ASSERT_TRUE(interbbs::read_link(path.c_str(), second, error, sizeof error)) << error;
  EXPECT_STREQ(second.area, "/srv/a b");
  EXPECT_EQ(second.format, interbbs::AreaFormat::jam);
  EXPECT_STREQ(second.bbs, "Board ; One");
  EXPECT_STREQ(second.author, "Anonymous");
  EXPECT_STREQ(second.after_post, "");
  EXPECT_STREQ(second.area_name, "FSX_DAT");

  temp_dir::write_file(path, "area = msgbase/fsx\nformat = msg\naddress = 1:2/3\nbbs = B\n");
  ASSERT_TRUE(interbbs::read_link(path.c_str(), second, error, sizeof error)) << error;
  EXPECT_EQ(std::string(second.area), dir + "/msgbase/fsx") << "beside the link file";
  EXPECT_FALSE(interbbs::read_link((dir + "/missing.ini").c_str(), second, error, sizeof error));
  EXPECT_NE(std::string(error).find("missing.ini: cannot read the InterBBS link file"),
            std::string::npos)
      << error;
}

TEST(LinkFileValues, WatchPathIsTheAreaOrTheBaseDirectory) {
  interbbs::Link link;
  char path[interbbs::path_limit];
  std::snprintf(link.area, sizeof link.area, "/srv/ftn/msgbase/fsx_dat");
  link.format = interbbs::AreaFormat::jam;
  interbbs::watch_path(link, path, sizeof path);
  EXPECT_STREQ(path, "/srv/ftn/msgbase");
  link.format = interbbs::AreaFormat::msg;
  interbbs::watch_path(link, path, sizeof path);
  EXPECT_STREQ(path, "/srv/ftn/msgbase/fsx_dat");
}

}  // namespace
