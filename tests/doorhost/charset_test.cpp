// Code page 437 and UTF-8: the door's bytes as a UTF-8 terminal shows them, and what callers
// type read back into code page 437 the same way on either kind of terminal: UTF-8 characters,
// code page 437 bytes, broken and split sequences, characters code page 437 lacks.

#include "doorhost/session/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string out(const std::string& cp437) {
  std::string converted(cp437.size() * charset::out_growth, '\0');
  converted.resize(charset::to_terminal(cp437.data(), cp437.size(), converted.data()));
  return converted;
}

// Feeds the bytes one by one; a '|' stands for a quiet moment that lets a held start go.
std::string in(const std::string& typed, int& refused) {
  std::string converted;
  char text[charset::typed_limit];
  for (char c : typed) {
    int count =
        c == '|' ? charset::release(text) : charset::take(static_cast<uint8_t>(c), text, refused);
    EXPECT_LE(count, charset::typed_limit);
    converted.append(text, static_cast<size_t>(count));
  }
  return converted;
}

void start(charset::Mode mode) {
  char error[256];
  ASSERT_TRUE(charset::start(mode, error, sizeof error)) << error;
}

class DoorhostCharset : public ::testing::Test {
 protected:
  void SetUp() override { start(charset::Mode::utf8); }
  void TearDown() override { charset::reset(); }
};

TEST_F(DoorhostCharset, DoorOutputBecomesUtf8AndSequencesPassUnchanged) {
  // The input frame's mark: the small black square, a bracket and a quote.
  EXPECT_EQ(out("\xfe[\""), "\u25a0[\"");
  EXPECT_EQ(out("\x1b[1;30m\x1b[23;7H"), "\x1b[1;30m\x1b[23;7H");
  EXPECT_EQ(out("\x82\x94\xb0\xdb\xe1"), "\u00e9\u00f6\u2591\u2588\u00df");
  // The frame and box characters.
  EXPECT_EQ(out("\xc9\xcd\xbb\xba\xc8\xbc\xda\xc4\xbf\xb3\xc0\xd9\xc3\xb4\xc5"),
            "\u2554\u2550\u2557\u2551\u255a\u255d\u250c\u2500\u2510\u2502\u2514\u2518\u251c"
            "\u2524\u253c");
  EXPECT_EQ(out(""), "");
}

TEST(DoorhostCharsetTyped, BothKindsOfTerminalTypeIntoCodePage437) {
  // What each kind of terminal's caller stores. The two differ only for two-byte UTF-8
  // characters that code page 437 lacks: refused from a UTF-8 terminal, the code page 437 pair
  // they are from a code page 437 terminal.
  struct Case {
    const char* name;
    std::string typed;
    std::string from_utf8;
    int refused_utf8;
    std::string from_cp437;
    int refused_cp437 = 0;
  };
  const Case cases[] = {
      {"ASCII", "plain\r", "plain\r", 0, "plain\r"},
      {"UTF-8 letters", "w\u00f6rld caf\u00e9 \u00fc", "w\x94rld caf\x82 \x81", 0,
       "w\x94rld caf\x82 \x81"},
      {"UTF-8 box characters", "\u2554\u2550\u2557\u2591\u00df", "\xc9\xcd\xbb\xb0\xe1", 0,
       "\xc9\xcd\xbb\xb0\xe1"},
      {"code page 437 letters", "caf\x82 \x81", "caf\x82 \x81", 0, "caf\x82 \x81"},
      {"code page 437 box characters that look like UTF-8", "\xc9\xcd\xbb\xc8\xbc", "\xc9", 2,
       "\xc9\xcd\xbb\xc8\xbc"},
      {"a code page 437 pair that is a UTF-8 letter", "\xc3\xa9", "\x82", 0, "\x82"},
      {"a lead byte before ASCII", "\xc3(x", "\xc3(x", 0, "\xc3(x"},
      {"a lead byte before a lead byte", "\xc3\xc3\xa9", "\xc3\x82", 0, "\xc3\x82"},
      {"stray continuation bytes", "\xa9\x80z", "\xa9\x80z", 0, "\xa9\x80z"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\xc0\xaf\xe0\x80\xaf", 0, "\xc0\xaf\xe0\x80\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\x80", 0, "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80", 0, "\xf4\x90\x80\x80"},
      {"the euro sign", "5\u20ac!", "5!", 1, "5!", 1},
      {"an emoji", "\xf0\x9f\x98\x80ok", "ok", 1, "ok", 1},
      {"a smiley code page 437 has only as a control byte", "\u263a.", ".", 1, ".", 1},
      {"a letter code page 437 lacks", "\u010d.", ".", 1, "\u010d."},
      {"a C1 control in UTF-8",
       "\xc2\x9b"
       "1m",
       "1m", 1,
       "\xc2\x9b"
       "1m"},
      {"a held start let go after a pause", "\xe0|\xe0x", "\xe0\xe0x", 0, "\xe0\xe0x"},
      {"an escape sequence", "\x1b[A", "\x1b[A", 0, "\x1b[A"},
  };
  for (const Case& c : cases) {
    start(charset::Mode::utf8);
    int refused = 0;
    EXPECT_EQ(in(c.typed, refused), c.from_utf8) << c.name;
    EXPECT_EQ(refused, c.refused_utf8) << c.name;
    EXPECT_FALSE(charset::holding()) << c.name;
    charset::reset();
    start(charset::Mode::cp437);
    refused = 0;
    EXPECT_EQ(in(c.typed, refused), c.from_cp437) << c.name;
    EXPECT_EQ(refused, c.refused_cp437) << c.name;
    EXPECT_FALSE(charset::holding()) << c.name;
    charset::reset();
  }
}

TEST_F(DoorhostCharset, CharacterSplitAcrossReadsIsCompletedByTheNextByte) {
  int refused = 0;
  EXPECT_EQ(in("w\xc3", refused), "w");
  EXPECT_TRUE(charset::holding());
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
  // Three bytes of a four-byte character and then a letter: all of it was code page 437.
  EXPECT_EQ(in("\xf0\x9f\x98z", refused), "\xf0\x9f\x98z");
  EXPECT_EQ(refused, 1);
}

TEST(DoorhostCharsetPlain, CodePage437TerminalGetsBytesUnchanged) {
  start(charset::Mode::cp437);
  EXPECT_EQ(out("\xfe[\"\x1b[0m\xc9\xcd"), "\xfe[\"\x1b[0m\xc9\xcd");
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
