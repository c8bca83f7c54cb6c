// Against a real tosser: posts written by crashwrite and tossed by crashmail into a *.MSG area
// and a JAM base read by us; our *.MSG post exported by crashmail's scan (run as the after-post
// command), carried as a packet to a second board and tossed there; our own packets from either
// kind of area tossed by crashmail with their password, with no BAD and no dupe, and never
// exported again by the scan; crashmail tossing into a JAM base that we wrote, and both
// messages read back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doorhost/wall/ftn/interbbs.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/ftn/ftn_fixture.h"

namespace {

using ftn_fixture::run;
using interbbs::AreaFormat;

// One board's tosser: its folders, its settings file, and the area FSX_DAT in the given format
// (MSG: <dir>/msg, JAM: <dir>/jam/fsx) exported to the other board, whose packets carry the
// given password.
struct Board {
  std::string dir, prefs, aka, other;
  AreaFormat format = AreaFormat::msg;
  std::string area() const { return dir + (format == AreaFormat::msg ? "/msg" : "/jam/fsx"); }
};

Board make_board(const std::string& root, const char* name, const char* aka, const char* other,
                 AreaFormat format, const char* packet_password = "") {
  for (const char* program : {CRASHMAIL_PATH, CRASHWRITE_PATH, CRASHMAINT_PATH})
    EXPECT_EQ(access(program, X_OK), 0)
        << "crashmail is not installed: apt-get install crashmail (scripts/packages/ftn.txt)";
  Board board{root + "/" + name, "", aka, other, format};
  for (const char* sub : {"", "/in", "/out", "/tmp", "/pkt", "/msg", "/jam", "/bad"})
    mkdir((board.dir + sub).c_str(), 0755);
  board.prefs = board.dir + "/crashmail.prefs";
  const std::string& d = board.dir;
  std::string text =
      "SYSOP \"Sysop\"\nLOGFILE \"" + d + "/crashmail.log\"\nLOGLEVEL 5\n" + "DUPEFILE \"" + d +
      "/dupes\" 200\nDUPEMODE BAD\n" + "INBOUND \"" + d + "/in\"\nOUTBOUND \"" + d +
      "/out\"\nTEMPDIR \"" + d + "/tmp\"\n" + "CREATEPKTDIR \"" + d + "/tmp\"\nPACKETDIR \"" + d +
      "/pkt\"\n" + "STATSFILE \"" + d + "/stats\"\nDEFAULTZONE 99\nAKA " + aka +
      "\nDOMAIN \"testnet\"\nNODE " + other + " \"\" \"" + packet_password + "\" AUTOADD\n" +
      "MSG_HIGHWATER\nJAM_HIGHWATER\n" + "AREA \"BAD\" " + aka + " MSG \"" + d + "/bad\"\n" +
      "AREA \"FSX_DAT\" " + aka + (format == AreaFormat::msg ? " MSG \"" : " JAM \"") +
      board.area() + "\"\nEXPORT " + other + "\n";
  temp_dir::write_file(board.prefs, text);
  return board;
}

// A message as another board's software writes it, in a packet for `board` from its link.
void crashwrite(const Board& board, const std::string& work, const char* to, const char* from,
                const std::string& text, bool msgid = true) {
  std::string text_file = work + "/text.txt";
  temp_dir::write_file(text_file, text);
  std::vector<std::string> argv = {CRASHWRITE_PATH,
                                   "DIR",
                                   board.dir + "/in",
                                   "FROMNAME",
                                   from,
                                   "FROMADDR",
                                   board.other,
                                   "TONAME",
                                   to,
                                   "TOADDR",
                                   board.aka,
                                   "SUBJECT",
                                   "InterBBS Oneliner",
                                   "AREA",
                                   "FSX_DAT",
                                   "ORIGIN",
                                   "Far Board (" + board.other + ")",
                                   "TEXT",
                                   text_file};
  if (!msgid) argv.push_back("NOMSGID");
  std::string output;
  ASSERT_EQ(run(argv, &output), 0) << output;
}

void toss(const Board& board) {
  std::string output;
  ASSERT_EQ(run({CRASHMAIL_PATH, "SETTINGS", board.prefs, "TOSS"}, &output), 0) << output;
}

std::vector<std::string> files_in(const std::string& dir, const char* extension) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == extension) found.push_back(entry.path().string());
  return found;
}

std::string describe(const interbbs::Post& post) {
  std::string text = std::string(post.author) + " | " + post.source + " | " + post.origin;
  text += std::string(" | ") + post.text;
  return text;
}

class Tossed : public testing::TestWithParam<AreaFormat> {};

TEST_P(Tossed, PostsWrittenByOtherSoftwareAreRead) {
  ftn_fixture::TempRoot temp;
  const std::string& root = temp.path;
  Board board = make_board(root, "a", "99:1/1.0", "99:1/2.0", GetParam());
  crashwrite(board, root, "IBBS1LINE", "Zed", "Author: Zed\rSource: Far Board\rOneliner: plain\r");
  crashwrite(board, root, "ibbs1line", "Jo",
             "\x01"
             "CHRS: UTF-8 4\rAuthor: J\xc3\xb6\rSource: Caf\xc3\xa9\r"
             "Oneliner: |12red \x1b[1mbold\x1b[0m \xe2\x96\x88\rOneliner: second\r");
  crashwrite(board, root, "ibbslastcall", "Zed", "Author: Zed\rSource: Far Board\rOneliner: no\r");
  crashwrite(board, root, "IBBS1LINE", "Nobody", "Source: Far Board\rOneliner: anonymous?\r");
  crashwrite(board, root, "IBBS1LINE", "Zed", "Author: Zed\nSource: Far Board\nOneliner: lf\n",
             false);
  toss(board);
  interbbs::Link link = ftn_fixture::make_link(GetParam(), board.area());
  unsigned long long position = 0;
  ftn_fixture::Collected got = ftn_fixture::read_new(link, position);
  ASSERT_EQ(got.posts.size(), 3u);
  EXPECT_EQ(describe(got.posts[0]), "Zed | Far Board | 99:1/2.0 | plain");
  EXPECT_EQ(describe(got.posts[1]), "J\x94 | Caf\x82 | 99:1/2.0 | red bold \xdb second");
  EXPECT_EQ(describe(got.posts[2]), "Zed | Far Board | 99:1/2.0 | lf");
  EXPECT_NE(got.posts[0].msgid[0], '\0');
  EXPECT_STREQ(got.posts[2].msgid, "");
  EXPECT_GT(got.posts[0].written, 0);
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_NE(got.problems[0].find("no Author: line"), std::string::npos) << got.problems[0];
  EXPECT_TRUE(ftn_fixture::read_new(link, position).posts.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, Tossed, testing::Values(AreaFormat::msg, AreaFormat::jam),
                         [](const testing::TestParamInfo<AreaFormat>& info) {
                           return std::string(info.param == AreaFormat::msg ? "msg" : "jam");
                         });

// Board A posts into its *.MSG area and scans it out; the packet reaches board B (here by hand,
// as a mailer would carry it), which tosses it into its area in `format`.
class Exported : public testing::TestWithParam<AreaFormat> {};

TEST_P(Exported, OurPostTravelsThroughTheTosser) {
  ftn_fixture::TempRoot temp;
  const std::string& root = temp.path;
  Board a = make_board(root, "a", "99:1/1.0", "99:1/2.0", AreaFormat::msg);
  Board b = make_board(root, "b", "99:1/2.0", "99:1/1.0", GetParam());
  interbbs::Link link = ftn_fixture::make_link(AreaFormat::msg, a.area(), "99:1/1", "Board A");
  std::snprintf(link.after_post, sizeof link.after_post, "%s SETTINGS \"%s\" SCAN", CRASHMAIL_PATH,
                a.prefs.c_str());
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  ASSERT_TRUE(interbbs::post_line(link, "Alice", "across the net \xfe", msgid, sizeof msgid, error,
                                  sizeof error))
      << error;
  std::vector<std::string> packets = files_in(a.dir + "/pkt", ".pkt");
  ASSERT_EQ(packets.size(), 1u) << temp_dir::read_file(a.dir + "/crashmail.log");
  std::filesystem::copy_file(
      packets[0], b.dir + "/in/" + std::filesystem::path(packets[0]).filename().string());
  toss(b);
  interbbs::Link other = ftn_fixture::make_link(GetParam(), b.area(), "99:1/2", "Board B");
  unsigned long long position = 0;
  ftn_fixture::Collected got = ftn_fixture::read_new(other, position);
  ASSERT_EQ(got.posts.size(), 1u) << temp_dir::read_file(b.dir + "/crashmail.log");
  EXPECT_EQ(describe(got.posts[0]), "Alice | Board A | 99:1/1 | across the net \xfe");
  EXPECT_STREQ(got.posts[0].msgid, msgid);
  // A second scan exports nothing again: the post went out once.
  std::string output;
  EXPECT_EQ(run({CRASHMAIL_PATH, "SETTINGS", a.prefs, "SCAN"}, &output), 0);
  EXPECT_EQ(files_in(a.dir + "/pkt", ".pkt").size(), 1u) << output;
}

INSTANTIATE_TEST_SUITE_P(Formats, Exported, testing::Values(AreaFormat::msg, AreaFormat::jam),
                         [](const testing::TestParamInfo<AreaFormat>& info) {
                           return std::string(info.param == AreaFormat::msg ? "to_msg" : "to_jam");
                         });

// Board A (either kind of area) writes its own packets for board B into its outbound, as binkd
// would send them; B's crashmail tosses them into its *.MSG area.
class OwnPackets : public testing::TestWithParam<AreaFormat> {};

TEST_P(OwnPackets, CrashmailTossesThemWithTheirPasswordNoBadNoDupe) {
  ftn_fixture::TempRoot temp;
  const std::string& root = temp.path;
  Board a = make_board(root, "a", "99:1/1.0", "99:1/2.0", GetParam());
  Board b = make_board(root, "b", "99:1/2.0", "99:1/1.0", AreaFormat::msg, "SECRET");
  temp_dir::write_file(b.prefs, temp_dir::read_file(b.prefs) + "IMPORTSEENBY\n");
  interbbs::Link link = ftn_fixture::make_link(GetParam(), a.area(), "99:1/1", "Board A");
  link.export_to = interbbs::Export::packets;
  link.uplinks[0] = {99, 1, 2, 0};
  link.uplink_count = 1;
  std::snprintf(link.outbound, sizeof link.outbound, "%s/out", a.dir.c_str());
  std::snprintf(link.packet_password, sizeof link.packet_password, "SECRET");
  char first[interbbs::msgid_limit] = {}, second[interbbs::msgid_limit] = {}, error[8192] = {};
  ASSERT_TRUE(interbbs::post_line(link, "Alice", "packed by ourselves \xfe", first, sizeof first,
                                  error, sizeof error))
      << error;
  ASSERT_TRUE(interbbs::post_line(link, "Bob", "and a second in the same packet", second,
                                  sizeof second, error, sizeof error))
      << error;
  std::string packet = a.dir + "/out/00010002.out";  // net 1, node 2, in hexadecimal
  ASSERT_TRUE(std::filesystem::exists(packet)) << temp_dir::names(a.dir + "/out").size();
  EXPECT_FALSE(std::filesystem::exists(a.dir + "/out/00010002.bsy")) << "the busy flag is let go";
  std::filesystem::copy_file(packet, b.dir + "/in/0000abcd.pkt");
  toss(b);
  interbbs::Link other = ftn_fixture::make_link(AreaFormat::msg, b.area(), "99:1/2", "Board B");
  unsigned long long position = 0;
  ftn_fixture::Collected got = ftn_fixture::read_new(other, position);
  std::string log = temp_dir::read_file(b.dir + "/crashmail.log");
  ASSERT_EQ(got.posts.size(), 2u) << log;
  EXPECT_EQ(describe(got.posts[0]), "Alice | Board A | 99:1/1 | packed by ourselves \xfe");
  EXPECT_STREQ(got.posts[0].msgid, first);
  EXPECT_STREQ(got.posts[1].msgid, second);
  EXPECT_TRUE(std::filesystem::is_empty(b.dir + "/bad")) << log;
  EXPECT_NE(log.find("/ pw, 4d"), std::string::npos) << "password and 2+ addresses: " << log;
  EXPECT_NE(log.find("Bad messages:      0   Duplicate messages:      0"), std::string::npos)
      << log;
  std::string stored = temp_dir::read_file(b.area() + "/2.msg");
  EXPECT_NE(stored.find("SEEN-BY: 1/1 2\r"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\x01PATH: 1/1 2\r"), std::string::npos) << "B added itself: " << stored;
  // Our own message in A's area is marked sent: the scan never exports it a second time.
  std::string output;
  EXPECT_EQ(run({CRASHMAIL_PATH, "SETTINGS", a.prefs, "SCAN"}, &output), 0) << output;
  EXPECT_TRUE(std::filesystem::is_empty(a.dir + "/pkt")) << output;
  // A packet without B's password is refused by B's tosser.
  std::filesystem::remove(packet);
  std::snprintf(link.packet_password, sizeof link.packet_password, "WRONG");
  ASSERT_TRUE(interbbs::post_line(link, "Eve", "without the password", first, sizeof first, error,
                                  sizeof error))
      << error;
  std::filesystem::copy_file(packet, b.dir + "/in/0000abce.pkt");
  run({CRASHMAIL_PATH, "SETTINGS", b.prefs, "TOSS"}, &output);
  EXPECT_TRUE(ftn_fixture::read_new(other, position).posts.empty())
      << temp_dir::read_file(b.dir + "/crashmail.log");
}

INSTANTIATE_TEST_SUITE_P(Formats, OwnPackets, testing::Values(AreaFormat::msg, AreaFormat::jam),
                         [](const testing::TestParamInfo<AreaFormat>& info) {
                           return std::string(info.param == AreaFormat::msg ? "from_msg"
                                                                            : "from_jam");
                         });

// crashmaint keeps the newest posts and numbers a *.MSG area anew; what comes after is read.
TEST(Maintained, AnAreaRenumberedByCrashmaintKeepsBeingRead) {
  ftn_fixture::TempRoot temp;
  Board board = make_board(temp.path, "a", "99:1/1.0", "99:1/2.0", AreaFormat::msg);
  temp_dir::write_file(board.prefs, temp_dir::read_file(board.prefs) + "KEEPNUM 2\n");
  interbbs::Link link = ftn_fixture::make_link(AreaFormat::msg, board.area(), "99:1/1", "Board A");
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  for (const char* text : {"one", "two", "three", "four", "five"})
    ASSERT_TRUE(interbbs::post_line(link, "A", text, msgid, sizeof msgid, error, sizeof error));
  unsigned long long position = 0;
  ASSERT_EQ(ftn_fixture::read_new(link, position).posts.size(), 5u);
  std::string output;
  ASSERT_EQ(run({CRASHMAINT_PATH, "MAINT", "PACK", "SETTINGS", board.prefs}, &output), 0) << output;
  ASSERT_LT(files_in(board.area(), ".msg").size(), 5u) << output;
  ASSERT_TRUE(interbbs::post_line(link, "B", "after the maintenance", msgid, sizeof msgid, error,
                                  sizeof error));
  ftn_fixture::Collected got = ftn_fixture::read_new(link, position);
  ASSERT_FALSE(got.posts.empty()) << output;
  EXPECT_STREQ(got.posts.back().text, "after the maintenance");
  EXPECT_STREQ(got.posts.back().msgid, msgid);
}

TEST(OurJamBase, CrashmailTossesIntoItAndBothAreRead) {
  ftn_fixture::TempRoot temp;
  const std::string& root = temp.path;
  Board board = make_board(root, "a", "99:1/1.0", "99:1/2.0", AreaFormat::jam);
  interbbs::Link link = ftn_fixture::make_link(AreaFormat::jam, board.area(), "99:1/1", "Board A");
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  ASSERT_TRUE(
      interbbs::post_line(link, "Alice", "ours first", msgid, sizeof msgid, error, sizeof error))
      << error;
  crashwrite(board, root, "IBBS1LINE", "Zed", "Author: Zed\rSource: Far Board\rOneliner: theirs\r");
  toss(board);
  unsigned long long position = 0;
  ftn_fixture::Collected got = ftn_fixture::read_new(link, position);
  ASSERT_EQ(got.posts.size(), 2u) << temp_dir::read_file(board.dir + "/crashmail.log");
  EXPECT_EQ(describe(got.posts[0]), "Alice | Board A | 99:1/1 | ours first");
  EXPECT_EQ(describe(got.posts[1]), "Zed | Far Board | 99:1/2.0 | theirs");
  EXPECT_EQ(position & 0xFFFFFFFF, 2u) << "the last message number read";
  EXPECT_TRUE(got.problems.empty());
}

}  // namespace
