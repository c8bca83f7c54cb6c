// Both base formats with our own posts: written, read back in order, read once, MSGIDs that never
// repeat across processes; damaged bases and messages told and skipped; FIFOs and links in the
// place of an area's files told at once; a post cut short by a file-size limit leaving every
// file as it was; areas that vanish or cannot be written; the after-post command run without a
// shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "doorhost/wall/ftn/interbbs.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/ftn/ftn_fixture.h"

namespace {

using ftn_fixture::make_link;
using ftn_fixture::read_new;
using interbbs::AreaFormat;

struct Area {
  std::string dir;
  interbbs::Link link;
};

Area make_area(const std::string& root, AreaFormat format) {
  Area area;
  area.dir = root;
  std::string path = area.dir + (format == AreaFormat::msg ? "/fsx" : "/fsx_dat");
  if (format == AreaFormat::msg) mkdir(path.c_str(), 0755);
  area.link = make_link(format, path);
  return area;
}

std::string post(const interbbs::Link& link, const char* author, const char* text) {
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  EXPECT_TRUE(interbbs::post_line(link, author, text, msgid, sizeof msgid, error, sizeof error))
      << error;
  return msgid;
}

void make_old(const std::string& path) {
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimes(path.c_str(), times);
}

class BothFormats : public testing::TestWithParam<AreaFormat> {};

TEST_P(BothFormats, OwnPostsReadBackInOrderAndOnce) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, GetParam());
  std::string first = post(area.link, "Alice", "first line");
  std::string second = post(area.link, "", "second \xdb line");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind("99:1/1 ", 0), 0u) << first;
  unsigned long long position = 0;
  ftn_fixture::Collected got = read_new(area.link, position);
  EXPECT_TRUE(got.problems.empty()) << got.problems[0];
  ASSERT_EQ(got.posts.size(), 2u);
  EXPECT_STREQ(got.posts[0].author, "Alice");
  EXPECT_STREQ(got.posts[0].text, "first line");
  EXPECT_STREQ(got.posts[0].msgid, first.c_str());
  EXPECT_STREQ(got.posts[0].source, "Test Board");
  EXPECT_STREQ(got.posts[0].origin, "99:1/1");
  EXPECT_STREQ(got.posts[1].author, "Anonymous");
  EXPECT_STREQ(got.posts[1].text, "second \xdb line");
  EXPECT_STREQ(got.posts[1].msgid, second.c_str());
  EXPECT_GT(got.posts[1].written, 0);
  unsigned long long after_two = position;
  EXPECT_TRUE(read_new(area.link, position).posts.empty()) << "read once";
  EXPECT_EQ(position, after_two);
  post(area.link, "Carol", "third");
  got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 1u);
  EXPECT_STREQ(got.posts[0].author, "Carol");
}

TEST_P(BothFormats, MsgidsNeverRepeatAcrossProcesses) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, GetParam());
  constexpr int writers = 4, posts_each = 6;
  for (int w = 0; w < writers; w++) {
    if (fork() == 0) {
      char msgid[interbbs::msgid_limit], error[8192];
      for (int i = 0; i < posts_each; i++) {
        std::string text = "writer " + std::to_string(w) + " post " + std::to_string(i);
        if (!interbbs::post_line(area.link, "W", text.c_str(), msgid, sizeof msgid, error,
                                 sizeof error))
          _exit(1);
      }
      _exit(0);
    }
  }
  for (int w = 0; w < writers; w++) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  unsigned long long position = 0;
  ftn_fixture::Collected got = read_new(area.link, position);
  EXPECT_TRUE(got.problems.empty());
  std::set<std::string> msgids, texts;
  for (const interbbs::Post& p : got.posts) msgids.insert(p.msgid), texts.insert(p.text);
  EXPECT_EQ(got.posts.size(), static_cast<size_t>(writers * posts_each));
  EXPECT_EQ(msgids.size(), got.posts.size());
  EXPECT_EQ(texts.size(), got.posts.size()) << "no post lost or doubled";
}

TEST_P(BothFormats, AnAreaThatVanishesOrCannotBeWritten) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, GetParam());
  post(area.link, "A", "kept");
  unsigned long long position = 0;
  read_new(area.link, position);
  unsigned long long before = position;
  std::filesystem::remove_all(area.dir);
  char error[8192] = {}, msgid[interbbs::msgid_limit] = {};
  ftn_fixture::Collected none;
  EXPECT_FALSE(interbbs::read_new_posts(
      area.link, position, 79, [](const interbbs::Post&, void*) { return true; },
      [](const char*, void*) {}, &none, error, sizeof error));
  EXPECT_EQ(position, before);
  EXPECT_NE(std::string(error).find(area.dir), std::string::npos) << error;
  EXPECT_FALSE(
      interbbs::post_line(area.link, "A", "lost?", msgid, sizeof msgid, error, sizeof error));
  EXPECT_NE(std::string(error).find(area.dir), std::string::npos) << error;
  // An area path that is a file: nothing can be written below it.
  ftn_fixture::TempRoot second;
  area.dir = second.path;
  std::string blocker = area.dir + "/blocker";
  temp_dir::write_file(blocker, "x");
  std::snprintf(area.link.area, sizeof area.link.area, "%s/area",
                GetParam() == AreaFormat::msg ? blocker.c_str() : blocker.c_str());
  if (GetParam() == AreaFormat::msg)
    std::snprintf(area.link.area, sizeof area.link.area, "%s", blocker.c_str());
  EXPECT_FALSE(
      interbbs::post_line(area.link, "A", "lost?", msgid, sizeof msgid, error, sizeof error));
  EXPECT_NE(std::string(error).find("blocker"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Formats, BothFormats, testing::Values(AreaFormat::msg, AreaFormat::jam),
                         [](const testing::TestParamInfo<AreaFormat>& info) {
                           return std::string(info.param == AreaFormat::msg ? "msg" : "jam");
                         });

TEST(MsgArea, StartsAtTwoAndSkipsBadFilesWithTheirName) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::msg);
  temp_dir::write_file(area.link.area + std::string("/1.msg"), std::string(190, '\0'));
  post(area.link, "A", "one");
  EXPECT_TRUE(std::filesystem::exists(area.link.area + std::string("/2.msg")));
  std::string short_file = area.link.area + std::string("/3.msg");
  temp_dir::write_file(short_file, std::string(100, 'x'));
  make_old(short_file);
  std::string huge = area.link.area + std::string("/4.msg");
  temp_dir::write_file(huge, std::string(1 << 20, 'x'));
  post(area.link, "B", "after the bad ones");
  EXPECT_TRUE(std::filesystem::exists(area.link.area + std::string("/5.msg")));
  unsigned long long position = 0;
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 2u);
  EXPECT_STREQ(got.posts[1].text, "after the bad ones");
  ASSERT_EQ(got.problems.size(), 2u);
  EXPECT_NE(got.problems[0].find("3.msg: 100 bytes, shorter than the 190-byte header"),
            std::string::npos)
      << got.problems[0];
  EXPECT_NE(got.problems[1].find("4.msg: 1048576 bytes, over the limit"), std::string::npos)
      << got.problems[1];
  EXPECT_EQ(position, 5u);
}

// A stored message as other software leaves it: fields with stray bytes after their zero.
std::string hand_made_msg(const char* to, const std::string& body) {
  std::string header(190, '\0');
  std::string from = std::string("Zed") + '\0' + "\x7f\x12garbage";
  header.replace(0, from.size(), from);
  header.replace(36, std::strlen(to), to);
  header.replace(72, 17, "InterBBS Oneliner");
  header.replace(144, 19, "24 Dec 26  23:59:58");
  return header + body + '\0';
}

TEST(MsgArea, HandMadePostsAsOtherBoardsWriteThem) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::msg);
  std::string ten = "Author: Ten\rSource: Far\r";
  for (int i = 1; i <= 10; i++) ten += "Oneliner: line " + std::to_string(i) + "\r";
  const std::string same =
      "\x01MSGID: 21:9/9 12345678\rAuthor: Twice\rSource: Far\rOneliner: again\r";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"IBBS1LINE", same},
      {"IBBS1LINE", ten},
      {"IBBS1LINE",
       "\x01"
       "CHRS: UTF-8 4\rAuthor: \xc3\x89mile\rSource: |14Far\rOneliner: \xe2\x94\x82ok\r"},
      {"IBBS1LINE", "Source: Far\rOneliner: nobody wrote me\r"},
      {"ibbslastcall", "Author: x\rSource: y\rOneliner: z\r"},
      {"IBBS1LINE", same},
  };
  for (size_t i = 0; i < files.size(); i++)
    temp_dir::write_file(area.link.area + ("/" + std::to_string(i + 2) + ".msg"),
                         hand_made_msg(files[i].first, files[i].second));
  unsigned long long position = 0;
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 4u);
  EXPECT_STREQ(got.posts[0].author, "Twice");
  EXPECT_STREQ(got.posts[0].msgid, "21:9/9 12345678");
  EXPECT_STREQ(got.posts[0].origin, "21:9/9");
  EXPECT_EQ(got.posts[0].written, 1798156798) << "24 Dec 2026 23:59:58 without a TZUTC kludge";
  EXPECT_STREQ(got.posts[1].text,
               "line 1 line 2 line 3 line 4 line 5 line 6 line 7 line 8 line 9 line 10")
      << "ten parts, one line";
  EXPECT_STREQ(got.posts[2].author, "\x90mile");
  EXPECT_STREQ(got.posts[2].source, "Far");
  EXPECT_STREQ(got.posts[2].text, "\xb3ok");
  EXPECT_STREQ(got.posts[3].msgid, got.posts[0].msgid)
      << "both copies read; dedupe is the caller's";
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_NE(got.problems[0].find("5.msg: the post has no Author: line"), std::string::npos)
      << got.problems[0];
  EXPECT_EQ(position, 7u);
}

TEST(MsgArea, AFileStillBeingWrittenIsLeftForTheNextRead) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::msg);
  const std::string whole = hand_made_msg("IBBS1LINE", "Author: A\rSource: B\rOneliner: x\r");
  for (const std::string& part : {whole.substr(0, 10), whole.substr(0, whole.size() - 1)}) {
    std::string file = area.link.area + std::string("/2.msg");
    temp_dir::write_file(file, part);
    unsigned long long position = 0;
    ftn_fixture::Collected got = read_new(area.link, position);
    EXPECT_TRUE(got.problems.empty() && got.posts.empty());
    EXPECT_EQ(position, 0u) << "a tosser may still be writing it";
    make_old(file);  // long since written: read as it is
    got = read_new(area.link, position);
    EXPECT_EQ(got.problems.size() + got.posts.size(), 1u);
    EXPECT_EQ(position, 2u);
  }
}

// Damage done to a JAM base with three posts, and what the reader must then say.
struct JamDamage {
  const char* name;
  const char* file;  // extension of the file to damage
  long keep;         // bytes kept (negative: from the end), or -1000 to overwrite the signature
  bool base_readable;
  int posts;         // read despite the damage
  const char* told;  // in the error or the first problem
};

const JamDamage jam_damages[] = {
    {"header file cut inside its base header", ".jhr", 500, false, 0,
     "shorter than the 1024-byte header of a JAM base"},
    {"bad base signature", ".jhr", -1000, false, 0, "not a JAM base"},
    {"last message header cut", ".jhr", -30, true, 2, "message #3: its"},
    {"texts cut", ".jdt", -5, true, 2, "message #3: its text runs past the end of the .jdt"},
};

class JamBase : public testing::TestWithParam<JamDamage> {};

TEST_P(JamBase, DamageIsToldWithTheFileAndTheRestRead) {
  const JamDamage& d = GetParam();
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "one");
  post(area.link, "B", "two");
  post(area.link, "C", "three");
  std::string path = area.link.area + std::string(d.file);
  std::string bytes = temp_dir::read_file(path);
  if (d.keep == -1000)
    bytes[0] = 'X';
  else
    bytes.resize(d.keep >= 0 ? d.keep : bytes.size() + d.keep);
  temp_dir::write_file(path, bytes);
  unsigned long long position = 0;
  ftn_fixture::Collected got;
  if (d.base_readable) {
    // Just now damaged, the end of the base may be a writer at work: left for the next read.
    ftn_fixture::Collected early = read_new(area.link, position);
    EXPECT_EQ(early.posts.size(), static_cast<size_t>(d.posts));
    EXPECT_TRUE(early.problems.empty());
    position = 0;
  }
  for (const char* extension : {".jhr", ".jdt", ".jdx"})
    make_old(area.link.area + std::string(extension));
  char error[8192] = {};
  bool ok = ftn_fixture::read_area(area.link, position, got, error, sizeof error);
  EXPECT_EQ(ok, d.base_readable) << error;
  EXPECT_EQ(static_cast<int>(got.posts.size()), d.posts);
  std::string told = ok ? (got.problems.empty() ? "" : got.problems[0]) : error;
  EXPECT_NE(told.find(d.told), std::string::npos) << told;
  EXPECT_NE(told.find(area.link.area), std::string::npos) << "names the base: " << told;
  if (!ok) {
    EXPECT_EQ(position, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, JamBase, testing::ValuesIn(jam_damages),
                         ftn_fixture::case_name<JamDamage>);

TEST(JamBasePosition, ABaseMadeAnewIsReadFromItsStart) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "old base");
  unsigned long long position = 0;
  ASSERT_EQ(read_new(area.link, position).posts.size(), 1u);
  for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"})
    std::filesystem::remove(area.link.area + std::string(extension));
  post(area.link, "B", "new base");
  // The new base is stamped a second later than the old one, as a base made anew would be.
  std::string header = temp_dir::read_file(area.link.area + std::string(".jhr"));
  header[4] = static_cast<char>(static_cast<unsigned char>(header[4]) + 1);
  if (header[4] == '\0') header[5] = static_cast<char>(header[5] + 1);
  temp_dir::write_file(area.link.area + std::string(".jhr"), header);
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 1u);
  EXPECT_STREQ(got.posts[0].text, "new base");
}

TEST(MsgArea, AnAreaNumberedAnewIsReadFromItsStart) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::msg);
  for (const char* text : {"one", "two", "three", "four"}) post(area.link, "A", text);
  unsigned long long position = 0;
  ASSERT_EQ(read_new(area.link, position).posts.size(), 4u);
  EXPECT_EQ(position, 5u);
  // The tosser's maintenance keeps the newest two and numbers them from 2 again.
  std::string dir = area.link.area;
  std::filesystem::remove(dir + "/2.msg");
  std::filesystem::remove(dir + "/3.msg");
  std::filesystem::rename(dir + "/4.msg", dir + "/2.msg");
  std::filesystem::rename(dir + "/5.msg", dir + "/3.msg");
  post(area.link, "B", "after the renumbering");
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_FALSE(got.posts.empty());
  EXPECT_STREQ(got.posts.back().text, "after the renumbering");
  EXPECT_EQ(position, 4u);
}

TEST(JamBasePosition, APositionPastTheEndReadsTheBaseAgain) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "one");
  unsigned long long position = 0;
  ASSERT_EQ(read_new(area.link, position).posts.size(), 1u);
  position += 10;  // as after a pack that numbered the base anew
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 1u);
  EXPECT_EQ(position & 0xFFFFFFFF, 1u);
}

TEST(JamBasePosition, MessageNumbersEndAt32Bits) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "last number");
  post(area.link, "B", "past the last number");
  std::string path = area.link.area + std::string(".jhr");
  std::string header = temp_dir::read_file(path);
  header.replace(20, 4, "\xff\xff\xff\xff");  // the base's first message number
  temp_dir::write_file(path, header);
  unsigned long long position = 0;
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 1u);
  EXPECT_STREQ(got.posts[0].text, "last number");
  EXPECT_TRUE(read_new(area.link, position).posts.empty()) << "read once";
}

TEST(JamBaseText, APostOfOneMegabyteIsToldAndSkipped) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "before");
  post(area.link, "B", "huge");
  post(area.link, "C", "after");
  // Message 2's text grows to 1 MB at the end of the texts.
  std::string texts_path = area.link.area + std::string(".jdt");
  std::string texts = temp_dir::read_file(texts_path);
  uint32_t offset = static_cast<uint32_t>(texts.size()), length = 1 << 20;
  temp_dir::write_file(texts_path, texts + std::string(length, 'x'));
  std::string headers_path = area.link.area + std::string(".jhr");
  std::string headers = temp_dir::read_file(headers_path);
  std::string index = temp_dir::read_file(area.link.area + std::string(".jdx"));
  uint32_t second = 0;
  std::memcpy(&second, index.data() + 12, 4);  // little-endian, as this machine
  std::memcpy(headers.data() + second + 60, &offset, 4);
  std::memcpy(headers.data() + second + 64, &length, 4);
  temp_dir::write_file(headers_path, headers);
  unsigned long long position = 0;
  ftn_fixture::Collected got = read_new(area.link, position);
  ASSERT_EQ(got.posts.size(), 2u);
  EXPECT_STREQ(got.posts[1].text, "after");
  ASSERT_EQ(got.problems.size(), 1u);
  EXPECT_NE(
      got.problems[0].find(".jhr message #2: its text is 1048576 bytes, over the 65536-byte limit"),
      std::string::npos)
      << got.problems[0];
}

struct WriteDamage {
  const char* name;
  const char* file;  // extension of the file to damage
  long cut;          // bytes cut from the end; 0: the signature overwritten; -1, -2: 500, 0 kept
  const char* told;
};

const WriteDamage write_damages[] = {
    {"header file inside its base header", ".jhr", -1, "shorter than the 1024-byte header"},
    {"bad base signature", ".jhr", 0, "not a JAM base"},
    {"index with a torn record", ".jdx", 3, "not a whole number of records"},
    {"header file emptied", ".jhr", -2, "the header file is empty but"},
};

class JamWrite : public testing::TestWithParam<WriteDamage> {};

TEST_P(JamWrite, PostingIntoADamagedBaseIsRefusedAndChangesNothing) {
  const WriteDamage& d = GetParam();
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "one");
  std::string path = area.link.area + std::string(d.file);
  std::string bytes = temp_dir::read_file(path);
  if (d.cut < 0)
    bytes.resize(d.cut == -1 ? 500 : 0);
  else if (d.cut == 0)
    bytes[1] = 'X';
  else
    bytes.resize(bytes.size() - d.cut);
  temp_dir::write_file(path, bytes);
  std::vector<std::string> before;
  for (const char* extension : {".jhr", ".jdt", ".jdx"})
    before.push_back(temp_dir::read_file(area.link.area + std::string(extension)));
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  EXPECT_FALSE(
      interbbs::post_line(area.link, "B", "two", msgid, sizeof msgid, error, sizeof error));
  EXPECT_NE(std::string(error).find(path + ": "), std::string::npos) << error;
  EXPECT_NE(std::string(error).find(d.told), std::string::npos) << error;
  std::vector<std::string> after;
  for (const char* extension : {".jhr", ".jdt", ".jdx"})
    after.push_back(temp_dir::read_file(area.link.area + std::string(extension)));
  EXPECT_EQ(before, after);
  EXPECT_STREQ(msgid, "");
}

INSTANTIATE_TEST_SUITE_P(Damage, JamWrite, testing::ValuesIn(write_damages),
                         ftn_fixture::case_name<WriteDamage>);

TEST(JamBaseHeader, CountsActiveMessagesAndModifications) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  post(area.link, "A", "one");
  post(area.link, "B", "two");
  std::string header = temp_dir::read_file(area.link.area + std::string(".jhr"));
  ASSERT_GE(header.size(), 1024u);
  auto get32 = [&](size_t at) {
    return static_cast<unsigned char>(header[at]) |
           static_cast<unsigned char>(header[at + 1]) << 8 |
           static_cast<unsigned char>(header[at + 2]) << 16 |
           static_cast<unsigned>(static_cast<unsigned char>(header[at + 3])) << 24;
  };
  EXPECT_EQ(header.substr(0, 4), std::string("JAM\0", 4));
  EXPECT_EQ(get32(8), 2u) << "modification counter";
  EXPECT_EQ(get32(12), 2u) << "active messages";
  EXPECT_EQ(get32(20), 1u) << "first message number";
  std::string index = temp_dir::read_file(area.link.area + std::string(".jdx"));
  ASSERT_EQ(index.size(), 16u);
  // CRC-32 of "ibbs1line", from all ones and not inverted, as the JAM index keeps receivers.
  header = index;
  EXPECT_EQ(get32(0), 0x8676a317u);
  EXPECT_EQ(get32(4), 1024u);
}

struct AfterPostCase {
  const char* name;
  std::string command;  // %D stands for the test's directory
  bool ok;
  const char* told;
  std::vector<std::string> files_made;
};

const AfterPostCase after_post_cases[] = {
    {"words, quotes and no expansion",
     "touch \"%D/a b\" '%D/$HOME' %D/semi\\;colon %D/x*",
     true,
     "",
     {"$HOME", "a b", "semi;colon", "x*"}},
    {"a failing command",
     "sh -c 'echo the tosser broke >&2; exit 3'",
     false,
     "after-post `sh` failed with exit status 3: the tosser broke",
     {}},
    {"a missing program",
     "/nonexistent/scan now",
     false,
     "after-post `/nonexistent/scan` failed with exit status 127: cannot run it",
     {}},
    {"an unclosed quote", "crashmail 'SCAN", false, "an unclosed quote", {}},
};

class AfterPost : public testing::TestWithParam<AfterPostCase> {};

TEST_P(AfterPost, RunsWithoutAShellAndTellsFailure) {
  const AfterPostCase& c = GetParam();
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::msg);
  std::string out = area.dir + "/out";
  mkdir(out.c_str(), 0755);
  std::string command = c.command;
  for (size_t at; (at = command.find("%D")) != std::string::npos;) command.replace(at, 2, out);
  std::snprintf(area.link.after_post, sizeof area.link.after_post, "%s", command.c_str());
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  bool ok = interbbs::post_line(area.link, "A", "x", msgid, sizeof msgid, error, sizeof error);
  EXPECT_EQ(ok, c.ok) << error;
  if (!c.ok) {
    EXPECT_NE(std::string(error).find(c.told), std::string::npos) << error;
  }
  EXPECT_EQ(temp_dir::names(out), c.files_made);
  unsigned long long position = 0;
  EXPECT_EQ(read_new(area.link, position).posts.size(), 1u) << "the post stays stored";
  EXPECT_NE(msgid[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Commands, AfterPost, testing::ValuesIn(after_post_cases),
                         ftn_fixture::case_name<AfterPostCase>);

// Something that is no regular file in the place of one of the area's files: every reader and
// writer says what it is at once, and no one waits on a FIFO.
struct NotAFile {
  const char* name;
  AreaFormat format;
  const char* file;  // the area's file put aside for it
  bool fifo;         // a FIFO, else a link to a real file
  bool area_readable;
  const char* told;
};

const NotAFile not_files[] = {
    {"a FIFO as the JAM header", AreaFormat::jam, ".jhr", true, false,
     "cannot open the JAM base: it is a FIFO, not a regular file"},
    {"a FIFO as the JAM index", AreaFormat::jam, ".jdx", true, false,
     "cannot open the JAM base: it is a FIFO"},
    {"a link as the JAM texts", AreaFormat::jam, ".jdt", false, false,
     "it is a symbolic link, which is not followed here"},
    {"a FIFO as a message", AreaFormat::msg, "/3.msg", true, true,
     "3.msg: cannot read the message: it is a FIFO, not a regular file; skipped"},
    {"a link as a message", AreaFormat::msg, "/3.msg", false, true,
     "3.msg: cannot read the message: it is a symbolic link"},
};

class NotRegular : public testing::TestWithParam<NotAFile> {};

TEST_P(NotRegular, IsToldAtOnceAndNeverWaitedOn) {
  const NotAFile& c = GetParam();
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, c.format);
  post(area.link, "A", "one");
  post(area.link, "B", "two");
  std::string path = area.link.area + std::string(c.file);
  std::string aside = root.path + "/aside";
  std::filesystem::rename(path, aside);
  if (c.fifo)
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  else
    std::filesystem::create_symlink(aside, path);
  char error[8192] = {}, msgid[interbbs::msgid_limit] = {};
  unsigned long long position = 0;
  ftn_fixture::Collected got;
  bool read = ftn_fixture::read_area(area.link, position, got, error, sizeof error);
  EXPECT_EQ(read, c.area_readable) << error;
  std::string told = read && !got.problems.empty() ? got.problems[0] : error;
  EXPECT_NE(told.find(c.told), std::string::npos) << told;
  if (c.area_readable) {
    EXPECT_EQ(got.posts.size(), 1u) << "the others are read";
  }
  bool posted =
      interbbs::post_line(area.link, "C", "three", msgid, sizeof msgid, error, sizeof error);
  EXPECT_EQ(posted, c.format == AreaFormat::msg) << error;
  if (!posted) {
    EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, NotRegular, testing::ValuesIn(not_files),
                         ftn_fixture::case_name<NotAFile>);

// A post into a JAM base cut short by a file-size limit (as a full disk cuts it): every file is
// put back to exactly what it was, the base stays usable, and the next post goes in.
struct SizeLimit {
  const char* name;
  int posts_before;
  const char* file;  // the file whose end the limit falls just past
  long past;         // bytes past that file's end (its size before the post)
};

const SizeLimit size_limits[] = {
    {"a new base, at its first message header", 0, "", 1024},
    {"the texts", 2, ".jdt", 10},
    {"the message header", 2, ".jhr", 40},
    {"the subfields", 2, ".jhr", 90},
};

class JamSizeLimit : public testing::TestWithParam<SizeLimit> {};

TEST_P(JamSizeLimit, PutsEveryFileBackExactly) {
  const SizeLimit& c = GetParam();
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  for (int i = 0; i < c.posts_before; i++)
    post(area.link, "A", ("before " + std::to_string(i)).c_str());
  std::vector<std::string> before;
  for (const char* extension : {".jhr", ".jdt", ".jdx"}) {
    std::string path = area.link.area + std::string(extension);
    before.push_back(std::filesystem::exists(path) ? temp_dir::read_file(path) : "");
  }
  long limit = c.past;
  if (c.file[0] != '\0')
    limit += static_cast<long>(std::filesystem::file_size(area.link.area + std::string(c.file)));
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
    char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
    bool ok =
        interbbs::post_line(area.link, "B", "cut short", msgid, sizeof msgid, error, sizeof error);
    ssize_t put = write(report[1], error, std::strlen(error));
    (void)put;
    _exit(ok ? 0 : 1);
  }
  close(report[1]);
  char told[8192] = {};
  ssize_t got = read(report[0], told, sizeof told - 1);
  (void)got;
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the post failed";
  EXPECT_NE(std::string(told).find("File too large"), std::string::npos) << told;
  EXPECT_EQ(std::string(told).find("failed too"), std::string::npos) << told;
  std::vector<std::string> after;
  for (const char* extension : {".jhr", ".jdt", ".jdx"})
    after.push_back(temp_dir::read_file(area.link.area + std::string(extension)));
  EXPECT_EQ(after, before) << "every file exactly as before";
  post(area.link, "C", "after the limit");
  unsigned long long position = 0;
  ftn_fixture::Collected read = read_new(area.link, position);
  ASSERT_EQ(read.posts.size(), static_cast<size_t>(c.posts_before + 1));
  EXPECT_STREQ(read.posts.back().text, "after the limit");
  EXPECT_TRUE(read.problems.empty()) << read.problems[0];
}

INSTANTIATE_TEST_SUITE_P(Limits, JamSizeLimit, testing::ValuesIn(size_limits),
                         ftn_fixture::case_name<SizeLimit>);

// An index cut short (by whole records or in the middle of one) loses no message: the header
// file still holds them, and the reader says so.
TEST(JamBaseIndex, ATruncatedIndexIsToldAndEveryMessageStillRead) {
  for (size_t keep : {8u, 11u, 0u}) {
    ftn_fixture::TempRoot root;
    Area area = make_area(root.path, AreaFormat::jam);
    for (const char* text : {"one", "two", "three"}) post(area.link, "A", text);
    std::string index = area.link.area + std::string(".jdx");
    temp_dir::write_file(index, temp_dir::read_file(index).substr(0, keep));
    for (const char* extension : {".jhr", ".jdt", ".jdx"})
      make_old(area.link.area + std::string(extension));
    unsigned long long position = 0;
    ftn_fixture::Collected got = read_new(area.link, position);
    ASSERT_EQ(got.posts.size(), 3u) << keep;
    EXPECT_STREQ(got.posts[2].text, "three");
    ASSERT_EQ(got.problems.size(), 1u) << keep;
    EXPECT_NE(
        got.problems[0].find(index + ": the index lists " + std::to_string(keep / 8) + " message"),
        std::string::npos)
        << got.problems[0];
    EXPECT_NE(got.problems[0].find("the index is truncated"), std::string::npos);
    EXPECT_TRUE(read_new(area.link, position).posts.empty()) << "read once";
  }
}

// Past the index the header file may hold its numbers out of order (the first message numbered
// above the later ones): each is still read once, and a second read finds nothing new.
TEST(JamBaseIndex, HeadersPastTheIndexOutOfOrderAreReadOnce) {
  ftn_fixture::TempRoot root;
  Area area = make_area(root.path, AreaFormat::jam);
  for (const char* text : {"one", "two", "three"}) post(area.link, "A", text);
  std::string index = area.link.area + std::string(".jdx");
  std::string headers = area.link.area + std::string(".jhr");
  temp_dir::write_file(index, "");
  std::string bytes = temp_dir::read_file(headers);
  size_t first_message = bytes.find(std::string("JAM\0", 4), 4);
  ASSERT_NE(first_message, std::string::npos);
  bytes[first_message + 48] = 9;  // message number 9, little-endian
  temp_dir::write_file(headers, bytes);
  for (const char* extension : {".jhr", ".jdt", ".jdx"})
    make_old(area.link.area + std::string(extension));
  unsigned long long position = 0;
  ASSERT_EQ(read_new(area.link, position).posts.size(), 3u);
  ftn_fixture::Collected again = read_new(area.link, position);
  EXPECT_TRUE(again.posts.empty()) << again.posts[0].text;
  EXPECT_TRUE(again.problems.empty()) << again.problems[0];
}

}  // namespace
