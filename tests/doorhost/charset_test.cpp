// Code page 437 to and from UTF-8: the door's bytes as a UTF-8 terminal shows them, typed
// characters back to the door, refused characters and characters split across reads.

#include "doorhost/session/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string out(const std::string& cp437) {
  std::string converted(cp437.size() * charset::out_growth, '\0');
  converted.resize(charset::to_terminal(cp437.data(), cp437.size(), converted.data()));
  return converted;
}

std::string in(const std::string& typed, int& refused) {
  std::string converted(typed.size(), '\0');
  converted.resize(charset::from_terminal(typed.data(), typed.size(), converted.data(), refused));
  return converted;
}

class DoorhostCharset : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[256];
    ASSERT_TRUE(charset::start(charset::Mode::utf8, error, sizeof error)) << error;
  }
  void TearDown() override { charset::reset(); }
};

TEST_F(DoorhostCharset, DoorOutputBecomesUtf8AndSequencesPassUnchanged) {
  // The input frame's mark: the small black square, a bracket and a quote.
  EXPECT_EQ(out("\xfe[\""), "\u25a0[\"");
  EXPECT_EQ(out("\x1b[1;30m\x1b[23;7H"), "\x1b[1;30m\x1b[23;7H");
  EXPECT_EQ(out("\x82\x94\xb0\xdb\xe1"), "\u00e9\u00f6\u2591\u2588\u00df");
  EXPECT_EQ(out(""), "");
}

TEST_F(DoorhostCharset, TypedUtf8BecomesCodePage437) {
  struct Case {
    const char* typed;
    const char* cp437;
    int refused;
  };
  const Case cases[] = {
      {"plain\r", "plain\r", 0},
      {"w\u00f6rld", "w\x94rld", 0},
      {"\u00e9\u2591\u00df", "\x82\xb0\xe1", 0},
      {"5\u20ac!", "5!", 1},  // the euro sign is not in code page 437
      {"a\xff"
       "b",
       "ab", 1},                        // not UTF-8 at all
      {"\xc3(x", "(x", 1},              // a lead byte without its continuation
      {"\xf0\x9f\x98\x80ok", "ok", 1},  // an emoji, four bytes
      {"\x1b[A", "\x1b[A", 0},
  };
  for (const Case& c : cases) {
    charset::reset();
    char error[256];
    ASSERT_TRUE(charset::start(charset::Mode::utf8, error, sizeof error));
    int refused = 0;
    EXPECT_EQ(in(c.typed, refused), c.cp437) << c.typed;
    EXPECT_EQ(refused, c.refused) << c.typed;
  }
}

TEST_F(DoorhostCharset, CharacterSplitAcrossReadsIsCompletedByTheNextRead) {
  int refused = 0;
  EXPECT_EQ(in("w\xc3", refused), "w");
  EXPECT_EQ(in("\xb6rld", refused), "\x94rld");
  // The light shade, three bytes, one per read.
  EXPECT_EQ(in("\xe2", refused), "");
  EXPECT_EQ(in("\x96", refused), "");
  EXPECT_EQ(in("\x91", refused), "\xb0");
  // A split emoji is refused once it is complete, and nothing of it stays behind.
  EXPECT_EQ(in("\xf0\x9f", refused), "");
  EXPECT_EQ(in("\x98\x80"
               "a",
               refused),
            "a");
  EXPECT_EQ(refused, 1);
}

TEST(DoorhostCharsetPlain, CodePage437TerminalGetsBytesUnchanged) {
  char error[256];
  ASSERT_TRUE(charset::start(charset::Mode::cp437, error, sizeof error));
  EXPECT_EQ(out("\xfe[\"\x1b[0m"), "\xfe[\"\x1b[0m");
  int refused = 0;
  EXPECT_EQ(in("\x94\xff\xc3", refused), "\x94\xff\xc3");
  EXPECT_EQ(refused, 0);
  charset::reset();
}

TEST(DoorhostCharsetPlain, LocaleCodesetChoosesTheMode) {
  EXPECT_EQ(charset::mode_for_codeset("UTF-8"), charset::Mode::utf8);
  EXPECT_EQ(charset::mode_for_codeset("utf8"), charset::Mode::utf8);
  EXPECT_EQ(charset::mode_for_codeset("ANSI_X3.4-1968"), charset::Mode::cp437);
  EXPECT_EQ(charset::mode_for_codeset("ISO-8859-1"), charset::Mode::cp437);
  EXPECT_EQ(charset::mode_for_codeset(nullptr), charset::Mode::cp437);
}

}  // namespace
