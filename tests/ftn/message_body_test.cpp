// The message body as other boards send it: letter case, line ends, character sets, colour
// codes, escape sequences, kludges, missing fields, oversized and NUL-holding texts; and ours,
// composed and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorhost/wall/ftn/ftn_message.h"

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
     "Author: Ren\xc3\xa9" "e\rSource: B\rOneliner: \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r",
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
                         [](const testing::TestParamInfo<BodyCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; c++)
                             name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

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

TEST(MessageBodyOwn, ControlBytesInWhatWeSendNeverMakeLinesOfTheirOwn) {
  interbbs::Link link;
  std::snprintf(link.bbs, sizeof link.bbs, "Home\x1b[5m Board");
  link.address = {99, 1, 1, 0};
  interbbs::Message message;
  char text[1024];
  size_t length = 0;
  ASSERT_TRUE(interbbs::compose_post(link, "Eve\rSource: Forged", "|12hi\r\nAuthor: x\x07",
                                     "99:1/1 00000001", 0, 0, message, text, sizeof text,
                                     length));
  EXPECT_EQ(std::string(text, length)
                .find("Author: EveSource: Forged\rSource: Home[5m Board\r"
                      "Oneliner: |12hiAuthor: x\r"),
            0u)
      << std::string(text, length);
  EXPECT_STREQ(message.from, "EveSource: Forged");
}

}  // namespace
