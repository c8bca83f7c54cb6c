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
    {"own packets",
     "area = /a\nformat = jam\naddress = 21:1/999\nbbs = B\nexport = packets\n"
     "uplinks = 21:1/100  21:2/0.5\noutbound = /var/spool/ftn/out\npacket-password = PKTPASS\n",
     nullptr},
    {"the tosser's export named",
     "area = /a\nformat = msg\naddress = 1:2/3\nbbs = B\n"
     "export = tosser\nafter-post = crashmail SCAN\n",
     nullptr},
    {"packets without uplinks",
     "area = /a\nformat = jam\naddress = 1:2/3\nbbs = B\n"
     "export = packets\noutbound = /o\n",
     "`export = packets` needs `uplinks`"},
    {"packets without an outbound",
     "area = /a\nformat = jam\naddress = 1:2/3\nbbs = B\n"
     "export = packets\nuplinks = 1:2/1\n",
     "`export = packets` needs `outbound`"},
    {"uplinks for the tosser",
     "area = /a\nformat = jam\naddress = 1:2/3\nbbs = B\n"
     "uplinks = 1:2/1\n",
     ":5: `uplinks` goes with `export = packets`"},
    {"an unknown export", "export = mailer\n", ":1: export: neither tosser nor packets"},
    {"a bad uplink", "uplinks = 1:2/1 hub\n", ":1: uplinks: not a list of FTN addresses"},
    {"an uplink with a domain", "uplinks = 1:2/1@fidonet\n", ":1: uplinks: not a list"},
    {"nine uplinks", "uplinks = 1:1/1 1:1/2 1:1/3 1:1/4 1:1/5 1:1/6 1:1/7 1:1/8 1:1/9\n",
     ":1: uplinks: more than 8 uplinks"},
    {"no uplink given",
     "area = /a\nformat = jam\naddress = 1:2/3\nbbs = B\nexport = packets\n"
     "uplinks =\noutbound = /o\n",
     ":6: uplinks: no address given"},
    {"a long packet password", "packet-password = NINECHARS\n",
     ":1: packet-password: longer than 8 characters"},
    {"a blank in the packet password", "packet-password = \"PK PASS\"\n",
     ":1: packet-password: a packet password has no blanks"},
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
                         ftn_fixture::case_name<LinkCase>);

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

TEST(LinkFileValues, TheKeysOfOwnPackets) {
  ftn_fixture::TempRoot root;
  std::string path = root.path + "/a.ini";
  temp_dir::write_file(path,
                       "area = /a\nformat = jam\naddress = 21:1/999\nbbs = B\nexport = packets\n"
                       "uplinks = 21:1/100  21:2/0.5\noutbound = out\npacket-password = PKTPASS\n");
  interbbs::Link link;
  char error[8192] = {};
  ASSERT_TRUE(interbbs::read_link(path.c_str(), link, error, sizeof error)) << error;
  EXPECT_EQ(link.export_to, interbbs::Export::packets);
  ASSERT_EQ(link.uplink_count, 2);
  EXPECT_EQ(link.uplinks[0].net, 1);
  EXPECT_EQ(link.uplinks[0].node, 100);
  EXPECT_EQ(link.uplinks[1].net, 2);
  EXPECT_EQ(link.uplinks[1].point, 5);
  EXPECT_EQ(std::string(link.outbound), root.path + "/out") << "beside the link file";
  EXPECT_STREQ(link.packet_password, "PKTPASS");
  temp_dir::write_file(path, "area = /a\nformat = jam\naddress = 1:2/3\nbbs = B\n");
  ASSERT_TRUE(interbbs::read_link(path.c_str(), link, error, sizeof error)) << error;
  EXPECT_EQ(link.export_to, interbbs::Export::tosser) << "the tosser unless told";
}

// Each area's format goes only with an export that works; what the link file shows is named.
TEST(LinkFileValues, ExportProblemsOfTheLink) {
  ftn_fixture::TempRoot root;
  interbbs::Link link;
  link.format = interbbs::AreaFormat::jam;
  std::snprintf(link.after_post, sizeof link.after_post, "/usr/bin/crashmail SETTINGS x SCAN");
  ASSERT_NE(interbbs::export_problem(link), nullptr);
  EXPECT_NE(std::string(interbbs::export_problem(link)).find("crashmail cannot export JAM"),
            std::string::npos);
  std::snprintf(link.after_post, sizeof link.after_post, "crashmail settings x scanarea FSX_DAT");
  EXPECT_EQ(interbbs::export_problem(link), nullptr) << "a SCAN word only";
  std::snprintf(link.after_post, sizeof link.after_post, "hpt scan");
  EXPECT_EQ(interbbs::export_problem(link), nullptr) << "hpt exports JAM";
  link.format = interbbs::AreaFormat::msg;
  std::snprintf(link.after_post, sizeof link.after_post, "crashmail SCAN");
  EXPECT_EQ(interbbs::export_problem(link), nullptr) << "crashmail exports *.MSG";
  link.format = interbbs::AreaFormat::jam;
  link.export_to = interbbs::Export::packets;
  std::snprintf(link.outbound, sizeof link.outbound, "%s/missing", root.path.c_str());
  ASSERT_NE(interbbs::export_problem(link), nullptr);
  EXPECT_NE(std::string(interbbs::export_problem(link)).find("the outbound is not there"),
            std::string::npos);
  std::snprintf(link.outbound, sizeof link.outbound, "%s", root.path.c_str());
  EXPECT_EQ(interbbs::export_problem(link), nullptr);
}

TEST(LinkFileValues, TheTossersFilesInTheWatchedFolder) {
  interbbs::Link link;
  std::snprintf(link.area, sizeof link.area, "/srv/ftn/msgbase/fsx_dat");
  link.format = interbbs::AreaFormat::jam;
  for (const char* name : {"fsx_dat.jhr", "fsx_dat.jdt", "fsx_dat.jdx"})
    EXPECT_TRUE(interbbs::tosser_file(link, name)) << name;
  for (const char* name : {"fsx_dat.jlr", ".zvkline-queue", ".zvkline-queue.1.tmp",
                           ".zvkline-msgid", "other.jhr", "fsx_dat.jhr.bak"})
    EXPECT_FALSE(interbbs::tosser_file(link, name)) << name;
  link.format = interbbs::AreaFormat::msg;
  for (const char* name : {"2.msg", "17.MSG"}) EXPECT_TRUE(interbbs::tosser_file(link, name));
  for (const char* name : {"1.msg.tmp", ".zvkline-7.tmp", "msg", ".zvkline-queue"})
    EXPECT_FALSE(interbbs::tosser_file(link, name)) << name;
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
