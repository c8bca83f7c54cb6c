// The message body as other boards send it: letter case, line ends, character sets, colour
// codes, escape sequences, kludges, missing fields, oversized and NUL-holding texts; and ours,
// composed and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorhost/wall/ftn/ftn_message.h"
#include "tests/ftn/ftn_fixture.h"

namespace {

using interbbs::BodyVerdict;

struct BodyCase {
  const char* name;
  const char* to;
  const char* subject;
  std::string text;
  const char* jam_kludge;  // a kludge held beside the text, as JAM keeps them; may be null
  BodyVerdict verdict;
  const char* author = "";  // expected, for posts; for bad ones a part of the reason
  const char* source = "";
  std::vector<std::string> lines = {};  // the post's Oneliner: parts, which make one wall line
  const char* msgid = "";
  const char* origin = "";
};

const std::string tail = "--- Mystic BBS v1.12\r * Origin: Far Away (21:3/110)\r\x01PATH: 3/110\r";

const BodyCase body_cases[] = {
    {"plain",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01MSGID: 21:3/110 5f3a0001\rAuthor: Zed\rSource: Far Away\rOneliner: hello wall\r" + tail,
     nullptr,
     BodyVerdict::post,
     "Zed",
     "Far Away",
     {"hello wall"},
     "21:3/110 5f3a0001",
     "21:3/110"},
    {"any letter case, LF ends",
     "ibbs1line",
     "interbbs ONELINER",
     "AUTHOR: zed\nsource:  Far Away  \nONELINER: lower\n--- \n * Origin: Far Away (21:3/110)\n",
     nullptr,
     BodyVerdict::post,
     "zed",
     "Far Away",
     {"lower"},
     "",
     "21:3/110"},
    {"CR LF ends",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: A\r\nSource: B\r\nOneliner: one\r\nOneliner: two\r\n",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"one", "two"},
     "",
     ""},
    {"UTF-8 by its CHRS kludge",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01"
     "CHRS: UTF-8 4\rAuthor: J\xc3\xbcrgen\rSource: Caf\xc3\xa9\rOneliner: \xe2\x94\x80\xc2\xbd "
     "\xe2\x82\xac\xf0\x9f\x98\x80!\r",
     nullptr,
     BodyVerdict::post,
     "J\x81rgen",
     "Caf\x82",
     {"\xc4\xab EUR?!"},
     "",
     ""},
    {"UTF-8 kludge held beside the text",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: \xc3\x85sa\rSource: X\rOneliner: \xc3\xa5\r",
     "CHRS: UTF-8 4",
     BodyVerdict::post,
     "\x8f"
     "sa",
     "X",
     {"\x86"},
     "",
     ""},
    {"UTF-8 without a CHRS kludge",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: Ren\xc3\xa9"
     "e\rSource: B\rOneliner: \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r",
     nullptr,
     BodyVerdict::post,
     "Ren\x82"
     "e",
     "B",
     {"\xc9\xcd\xbb"},
     "",
     ""},
    {"code page 437 without a CHRS kludge stays",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: \xc4\xc4Z\rSource: B\rOneliner: caf\x82 \xc3\xa9\r",
     nullptr,
     BodyVerdict::post,
     "\xc4\xc4Z",
     "B",
     {"caf\x82 \xc3\xa9"},
     "",
     ""},
    {"broken UTF-8 bytes dropped",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01"
     "CHRS: UTF-8 4\rAuthor: A\xff\x80Z\rSource: B\rOneliner: ok\xc3\r",
     nullptr,
     BodyVerdict::post,
     "AZ",
     "B",
     {"ok"},
     "",
     ""},
    {"code page 437 bytes kept",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01"
     "CHRS: CP437 2\rAuthor: \x8e\x94\rSource: B\rOneliner: \xc9\xcd\xbb \x9b\r",
     nullptr,
     BodyVerdict::post,
     "\x8e\x94",
     "B",
     {"\xc9\xcd\xbb \x9b"},
     "",
     ""},
    {"pipe codes out, others kept",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: |15Zed|07\rSource: |09Board\rOneliner: |00a|23b|31c||d|1e |5|ab\r",
     nullptr,
     BodyVerdict::post,
     "Zed",
     "Board",
     {"abc||d|1e |5|ab"},
     "",
     ""},
    {"escape sequences and control bytes out",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: \x1b[1;31mRed\x1b[0m\rSource: B\a\x7f\rOneliner: x\x1b]0;title\ay\x1b[2Jz\x1bP"
     "q#0\x1b\\w\x1b(Bv\x1b"
     "c!\x02\x1f\tend\x1b[\r",
     nullptr,
     BodyVerdict::post,
     "Red",
     "B",
     {"xyzwv! end"},
     "",
     ""},
    {"eleven parts, one line",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: A\rSource: B\rOneliner: 1\rOneliner: 2\rOneliner: 3\rOneliner: 4\rOneliner: 5\r"
     "Oneliner: 6\rOneliner: 7\rOneliner: 8\rOneliner: 9\rOneliner: 10\rOneliner: 11\r",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
     "",
     ""},
    {"empty lines passed over",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: A\rSource: B\rOneliner: \rOneliner: |07\x1b[0m\rOneliner: kept\r",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"kept"},
     "",
     ""},
    {"a long line cut at the line length",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "Author: A\rSource: B\rOneliner: " + std::string(30, 'x') + std::string(60, 'y') + "\r",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {std::string(30, 'x') + std::string(30, 'y')},
     "",
     ""},
    {"kludge lines never shown",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01PID: X\rAuthor: A\rSource: B\r\x01Oneliner: hidden\rOneliner: seen\rSEEN-BY: 1/2\r",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"seen"},
     "",
     ""},
    {"MSGID with a domain names the origin",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01MSGID: 21:4/5.6@fsxnet 0000abcd\rAuthor: A\rSource: B\rOneliner: x\r * Origin: B "
     "(1:1/1)\r",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"x"},
     "21:4/5.6@fsxnet 0000abcd",
     "21:4/5.6@fsxnet"},
    {"a MSGID whose domain holds control bytes: the origin stops before them",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01MSGID: 21:4/5@fsx\x18\x10net 0000abcd\rAuthor: A\rSource: B\rOneliner: x\r",
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"x"},
     "21:4/5@fsxnet 0000abcd",
     "21:4/5@fsx"},
    {"a MSGID that is no address: origin from the Origin line",
     "IBBS1LINE",
     "InterBBS Oneliner",
     "\x01MSGID: <abc@example.org> 1\rAuthor: A\rSource: B\rOneliner: x\r" + tail,
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"x"},
     "<abc@example.org> 1",
     "21:3/110"},
    {"no Author line", "IBBS1LINE", "InterBBS Oneliner", "Source: B\rOneliner: x\r", nullptr,
     BodyVerdict::bad, "no Author: line"},
    {"no Source line", "IBBS1LINE", "InterBBS Oneliner", "Author: A\rOneliner: x\r", nullptr,
     BodyVerdict::bad, "no Source: line"},
    {"an Author that is only colour", "IBBS1LINE", "InterBBS Oneliner",
     "Author: |07\x1b[0m\rSource: B\rOneliner: x\r", nullptr, BodyVerdict::bad,
     "Author: line is empty"},
    {"an empty text", "IBBS1LINE", "InterBBS Oneliner", "", nullptr, BodyVerdict::bad,
     "no Author: line"},
    {"no Oneliner line", "IBBS1LINE", "InterBBS Oneliner", "Author: A\rSource: B\r", nullptr,
     BodyVerdict::bad, "no Oneliner: line"},
    {"a NUL inside the text", "IBBS1LINE", "InterBBS Oneliner",
     std::string("Author: A\rSource: B\0\rOneliner: x\r", 33), nullptr, BodyVerdict::bad,
     "NUL byte at offset 19"},
    {"trailing NULs are padding",
     "IBBS1LINE",
     "InterBBS Oneliner",
     std::string("Author: A\rSource: B\rOneliner: x\r\0\0", 34),
     nullptr,
     BodyVerdict::post,
     "A",
     "B",
     {"x"},
     "",
     ""},
    {"a post of 1 MB", "IBBS1LINE", "InterBBS Oneliner",
     "Author: A\rSource: B\rOneliner: " + std::string(1 << 20, 'x') + "\r", nullptr,
     BodyVerdict::bad, "over the 65536-byte limit"},
    {"last callers are other traffic", "ibbslastcall", "InterBBS Oneliner",
     "Author: A\rSource: B\rOneliner: x\r", nullptr, BodyVerdict::not_a_post},
    {"another subject is other traffic", "IBBS1LINE", "Re: InterBBS Oneliner",
     "Author: A\rSource: B\rOneliner: x\r", nullptr, BodyVerdict::not_a_post},
};

class MessageBody : public testing::TestWithParam<BodyCase> {};

TEST_P(MessageBody, ReadsAsOtherReadersDo) {
  const BodyCase& c = GetParam();
  interbbs::Message message;
  std::snprintf(message.to, sizeof message.to, "%s", c.to);
  std::snprintf(message.subject, sizeof message.subject, "%s", c.subject);
  if (c.jam_kludge) {
    std::snprintf(message.kludges[0], sizeof message.kludges[0], "%s", c.jam_kludge);
    message.kludge_count = 1;
  }
  message.text = c.text.empty() ? nullptr : c.text.data();  // as a reader with no text leaves it
  message.text_size = c.text.size();
  interbbs::Post post;
  char reason[512] = {};
  BodyVerdict verdict = interbbs::parse_post(message, 60, post, reason, sizeof reason);
  ASSERT_EQ(static_cast<int>(verdict), static_cast<int>(c.verdict)) << reason;
  if (c.verdict == BodyVerdict::bad) {
    EXPECT_NE(std::string(reason).find(c.author), std::string::npos) << reason;
    return;
  }
  if (c.verdict != BodyVerdict::post) return;
  EXPECT_STREQ(post.author, c.author);
  EXPECT_STREQ(post.source, c.source);
  std::string line;
  for (const std::string& part : c.lines) line += (line.empty() ? "" : " ") + part;
  EXPECT_EQ(post.text, line.substr(0, 60));
  EXPECT_STREQ(post.msgid, c.msgid);
  EXPECT_STREQ(post.origin, c.origin);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBody, testing::ValuesIn(body_cases),
                         ftn_fixture::case_name<BodyCase>);

// Posts as the InterBBS one-liner scripts of other packages write them (Synchronet's two,
// WWIV's, Talisman's, Mystic's, ANetBBS's), and the one wall line each gives: the parts joined,
// every colour and control code gone, the character set converted.
struct PackagePost {
  const char* name;
  std::string text;
  const char* kludge;  // held beside the text, as a JAM base keeps it; may be null
  const char* line;    // the wall line, or for a skipped post a part of the reason
  const char* author = "";
  const char* source = "";
  bool skipped = false;
};

const PackagePost package_posts[] = {
    {"Synchronet, CR LF, pipe colours, a sentence over two parts",
     "Author: Zed\r\nSource: Constructive Chaos\r\nOneliner: |14Hello |07from a line that runs "
     "over\r\nOneliner: two parts of fifty-six\r\n--- SBBSecho 3.20-Linux\r\n * Origin: "
     "Constructive Chaos (21:1/101)\r\nSEEN-BY: 1/100 101\r\n\x01PATH: 1/101\r\n",
     nullptr, "Hello from a line that runs over two parts of fifty-six", "Zed",
     "Constructive Chaos"},
    {"Synchronet, Ctrl-A attributes with their letter",
     "Author: \x01h\x01yZed\x01n\rSource: Board\rOneliner: \x01hbright\x01n and \x01rred\x01n, "
     "\x01"
     "1blue back\r",
     nullptr, "bright and red, blue back", "Zed", "Board"},
    {"Synchronet, a heading line, blank lines, an Origin line without its blank",
     "InterBBS Oneliner\r\n\r\nFrom Zed@CHAOS to IBBS1LINE on Mon Jan 1 12:00:00 2024\r\nAuthor: "
     "Zed\r\n\r\nSource: Chaos\r\n\r\nOneliner: one\r\n\r\nOneliner: two\r\n\r\n* Origin: Chaos "
     "(21:1/102)\r\n",
     nullptr, "one two", "Zed", "Chaos"},
    {"WWIV, CR LF, two parts of 52",
     "Author: Wanda\r\nSource: A WWIV BBS\r\nOneliner: the sentence a caller typed goes on past "
     "fifty-two\r\nOneliner: characters into a second part\r\n",
     nullptr, "the sentence a caller typed goes on past fifty-two characters into a second par",
     "Wanda", "A WWIV BBS"},
    {"WWIV, no Author line (its own reader shows UNKNOWN)",
     "Source: A WWIV BBS\r\nOneliner: who wrote me\r\n", nullptr, "the post has no Author: line",
     "", "", true},
    {"Talisman, CR ends, parts of 60",
     "Author: apam\rSource: Talisman\rOneliner: first part\rOneliner: second part\r", nullptr,
     "first part second part", "apam", "Talisman"},
    {"Mystic, MCI codes of two letters, a soft CR",
     "Author: |15Sysop|07\rSource: |11Mystic |BN\rOneliner: |10Hi |UN,|CR wel\x8d"
     "come\x8d\r",
     "CHRS: CP437 2", "Hi , welcome", "Sysop", "Mystic"},
    {"ANetBBS, LF only, no line end at the end, UTF-8 without CHRS",
     "Author: J\xc3\xb6rg\nSource: Caf\xc3\xa9 Z\xc3\xbcrich\nOneliner: Gr\xc3\xbc\xc3\x9f"
     "e "
     "aus |12Z\xc3\xbcrich",
     nullptr,
     "Gr\x81\xe1"
     "e aus Z\x81rich",
     "J\x94rg", "Caf\x82 Z\x81rich"},
    {"LATIN-1 under its CHRS kludge",
     "\x01"
     "CHRS: LATIN-1 2\rAuthor: J\xf6rg\rSource: Caf\xe9\rOneliner: na\xefve \xbd, "
     "soft\x8d\r",
     nullptr, "na\x8bve \xab, soft", "J\x94rg", "Caf\x82"},
    {"LATIN-1 without a CHRS kludge is taken as code page 437",
     "Author: J\xf6rg\rSource: B\rOneliner: caf\xe9\r", nullptr, "caf\xe9", "J\xf6rg", "B"},
    {"a part given twice", "Author: A\rSource: B\rOneliner: again\rOneliner: again\r", nullptr,
     "again again", "A", "B"},
    {"no Source line", "Author: A\rOneliner: from nowhere\r", nullptr,
     "the post has no Source: line", "", "", true},
    {"parts of colour codes only", "Author: A\rSource: B\rOneliner: |07|UN\rOneliner: \x01n\r",
     nullptr, "the post has no Oneliner: line with text", "", "", true},
};

class PackagePosts : public testing::TestWithParam<PackagePost> {};

TEST_P(PackagePosts, GiveOneWallLine) {
  const PackagePost& c = GetParam();
  interbbs::Message message;
  std::snprintf(message.to, sizeof message.to, "IBBS1LINE");
  std::snprintf(message.subject, sizeof message.subject, "InterBBS Oneliner");
  if (c.kludge) {
    std::snprintf(message.kludges[0], sizeof message.kludges[0], "%s", c.kludge);
    message.kludge_count = 1;
  }
  message.text = c.text.data();
  message.text_size = c.text.size();
  interbbs::Post post;
  char reason[512] = {};
  BodyVerdict verdict = interbbs::parse_post(message, 79, post, reason, sizeof reason);
  if (c.skipped) {
    ASSERT_EQ(verdict, BodyVerdict::bad);
    EXPECT_STREQ(reason, c.line);
    return;
  }
  ASSERT_EQ(verdict, BodyVerdict::post) << reason;
  EXPECT_STREQ(post.text, c.line);
  EXPECT_STREQ(post.author, c.author);
  EXPECT_STREQ(post.source, c.source);
}

INSTANTIATE_TEST_SUITE_P(Packages, PackagePosts, testing::ValuesIn(package_posts),
                         ftn_fixture::case_name<PackagePost>);

TEST(MessageBodyOwn, ComposedPostReadsBackWithItsTimeInUtc) {
  interbbs::Link link;
  std::snprintf(link.bbs, sizeof link.bbs, "Home Board");
  link.address = {99, 1, 1, 0};
  interbbs::Message message;
  char text[1024];
  size_t length = 0;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  ASSERT_TRUE(interbbs::compose_post(link, "", "hi \xb0\xb1\xb2 all", "99:1/1 0000002a",
                                     now + local.tm_gmtoff, local.tm_gmtoff, message, text,
                                     sizeof text, length));
  EXPECT_STREQ(message.from, "Anonymous");
  EXPECT_STREQ(message.to, "IBBS1LINE");
  EXPECT_STREQ(message.subject, "InterBBS Oneliner");
  std::string body(text, length);
  EXPECT_EQ(body.find("Author: Anonymous\rSource: Home Board\rOneliner: hi \xb0\xb1\xb2 all\r--- "),
            0u)
      << body;
  EXPECT_NE(body.find("\r * Origin: Home Board (99:1/1)\r"), std::string::npos) << body;
  long long offset = 0;
  ASSERT_TRUE(interbbs::kludge_utc_offset(message, offset));
  interbbs::Post post;
  char reason[256] = {};
  ASSERT_EQ(interbbs::parse_post(message, 79, post, reason, sizeof reason), BodyVerdict::post)
      << reason;
  EXPECT_STREQ(post.text, "hi \xb0\xb1\xb2 all");
  EXPECT_STREQ(post.msgid, "99:1/1 0000002a");
  EXPECT_STREQ(post.origin, "99:1/1");
  EXPECT_EQ(post.written, now) << "the local clock's offset is taken out again";
}

TEST(MessageBodyOwn, OneCharacterSetAndNoLineOverSeventyNine) {
  interbbs::Link link;
  // A UTF-8 board name of 71 characters, and an author and alias in UTF-8 as the sysop's
  // terminal and a BBS's drop file give them.
  std::string bbs = "Caf\xc3\xa9 Z\xc3\xbcrich " + std::string(57, 'x');
  std::snprintf(link.bbs, sizeof link.bbs, "%s", bbs.c_str());
  link.address = {21, 32767, 32767, 32767};
  interbbs::Message message;
  char text[1024];
  size_t length = 0;
  std::string line = std::string(40, 'a') + " " + std::string(28, 'b') + " " + "caf\x82";
  ASSERT_TRUE(interbbs::compose_post(link, "G\xc3\xa4st", line.c_str(), "21:1/1 00000001", 0, 0,
                                     message, text, sizeof text, length));
  std::string body(text, length);
  EXPECT_STREQ(message.from, "G\x84st");
  EXPECT_EQ(body.find("Author: G\x84st\rSource: Caf\x82 Z\x81rich " + std::string(57, 'x') + "\r"),
            0u)
      << body;
  for (size_t at = 0, end; at < body.size(); at = end + 1) {
    end = body.find('\r', at);
    EXPECT_LE(end - at, 79u) << body.substr(at, end - at);
  }
  EXPECT_NE(body.find("\rOneliner: " + std::string(40, 'a') + " " + std::string(28, 'b') +
                      "\rOneliner: caf\x82\r"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(" * Origin: Caf\x82 Z\x81rich xxx"), std::string::npos) << body;
  EXPECT_NE(body.find(" (21:32767/32767.32767)\r"), std::string::npos) << body;
  interbbs::Post post;
  char reason[256] = {};
  ASSERT_EQ(interbbs::parse_post(message, 79, post, reason, sizeof reason), BodyVerdict::post)
      << reason;
  EXPECT_EQ(post.text, line) << "the parts read back as the one line";
  EXPECT_STREQ(post.author, "G\x84st");
}

TEST(MessageBodyOwn, ControlBytesInWhatWeSendNeverMakeLinesOfTheirOwn) {
  interbbs::Link link;
  std::snprintf(link.bbs, sizeof link.bbs, "Home\x1b[5m Board");
  link.address = {99, 1, 1, 0};
  interbbs::Message message;
  char text[1024];
  size_t length = 0;
  ASSERT_TRUE(interbbs::compose_post(link, "Eve\rSource: Forged", "|12hi\r\nAuthor: x\x07",
                                     "99:1/1 00000001", 0, 0, message, text, sizeof text, length));
  EXPECT_EQ(std::string(text, length)
                .find("Author: EveSource: Forged\rSource: Home[5m Board\r"
                      "Oneliner: |12hiAuthor: x\r"),
            0u)
      << std::string(text, length);
  EXPECT_STREQ(message.from, "EveSource: Forged");
}

}  // namespace
