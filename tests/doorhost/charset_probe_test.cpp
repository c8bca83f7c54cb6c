// The answer to the character set test picked out of a caller's bytes: which answers decide,
// what stays for the door, answers split across reads, twice, garbled or cut off.

#include "doorhost/session/charset_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using charset_probe::Answer;

struct Result {
  std::string kept;
  Answer answer;
};

// Feeds the reads in turn, then lets go of what is still held, as the visit does at the end
// of the wait.
Result run(const std::vector<std::string>& reads) {
  charset_probe::reset();
  Result result;
  for (const std::string& read : reads) {
    std::string kept(read.size() + charset_probe::held_limit, '\0');
    kept.resize(charset_probe::feed(read.data(), read.size(), kept.data()));
    result.kept += kept;
  }
  std::string rest(charset_probe::held_limit, '\0');
  rest.resize(charset_probe::release(rest.data()));
  result.kept += rest;
  result.answer = charset_probe::answer();
  return result;
}

TEST(DoorhostCharsetProbe, TheColumnOfTheFirstAnswerDecides) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string kept;
    Answer answer;
  };
  const Case cases[] = {
      {"UTF-8: one column", {"\x1b[5;2R"}, "", Answer::utf8},
      {"code page 437: two columns", {"\x1b[25;3R"}, "", Answer::cp437},
      {"no answer", {}, "", Answer::none},
      {"keys typed around the answer", {"ab\x1b[1;2Rc"}, "abc", Answer::utf8},
      {"split in every place", {"\x1b", "[", "1", "2", ";", "3", "R", "x"}, "x", Answer::cp437},
      {"answered twice", {"\x1b[1;3R\x1b[1;2R"}, "", Answer::cp437},
      {"a column that says neither", {"\x1b[1;7R"}, "", Answer::unclear},
      {"a row alone", {"\x1b[2R"}, "", Answer::unclear},
      {"an arrow key before the answer", {"\x1b[A\x1b[1;2R"}, "\x1b[A", Answer::utf8},
      {"garbage that looks like a start", {"\x1b[1;2x"}, "\x1b[1;2x", Answer::none},
      {"an escape then the answer", {"\x1b\x1b[1;2R"}, "\x1b", Answer::utf8},
      {"too long to be an answer",
       {"\x1b[11111111111111111;2R"},
       "\x1b[11111111111111111;2R",
       Answer::none},
      {"cut off at the end of the wait", {"\x1b[12;"}, "\x1b[12;", Answer::none},
      {"code page 437 letters", {"\x82\xc9"}, "\x82\xc9", Answer::none},
  };
  for (const Case& c : cases) {
    Result result = run(c.reads);
    EXPECT_EQ(result.kept, c.kept) << c.name;
    EXPECT_EQ(static_cast<int>(result.answer), static_cast<int>(c.answer)) << c.name;
  }
}

TEST(DoorhostCharsetProbe, TheMarginModesReportSaysWhetherTheTerminalHasMargins) {
  using charset_probe::Margins;
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string kept;
    Margins margins;
    Answer answer;
  };
  const Case cases[] = {
      {"reset: offered", {"\x1b[?69;2$y\x1b[1;2R"}, "", Margins::offered, Answer::utf8},
      {"set", {"\x1b[?69;1$y"}, "", Margins::offered, Answer::none},
      {"permanently set", {"\x1b[?69;3$y"}, "", Margins::offered, Answer::none},
      {"not known", {"\x1b[?69;0$y\x1b[1;3R"}, "", Margins::lacking, Answer::cp437},
      {"permanently reset", {"\x1b[?69;4$y"}, "", Margins::lacking, Answer::none},
      {"another mode", {"\x1b[?6;2$y"}, "", Margins::unknown, Answer::none},
      {"no answer but the position", {"\x1b[1;2R"}, "", Margins::unknown, Answer::utf8},
      {"split, keys around it",
       {"a\x1b[?", "69;", "2$", "yb"},
       "ab",
       Margins::offered,
       Answer::none},
      {"the first answer stands", {"\x1b[?69;4$y\x1b[?69;2$y"}, "", Margins::lacking, Answer::none},
      {"a dollar without its y", {"\x1b[?69;2$x"}, "\x1b[?69;2$x", Margins::unknown, Answer::none},
      {"a position report cannot hold a question mark",
       {"\x1b[?1;2R"},
       "\x1b[?1;2R",
       Margins::unknown,
       Answer::none},
  };
  for (const Case& c : cases) {
    Result result = run(c.reads);
    EXPECT_EQ(result.kept, c.kept) << c.name;
    EXPECT_EQ(static_cast<int>(charset_probe::margins()), static_cast<int>(c.margins)) << c.name;
    EXPECT_EQ(static_cast<int>(result.answer), static_cast<int>(c.answer)) << c.name;
  }
}

TEST(DoorhostCharsetProbe, OnlyAClearAnswerChoosesTheMode) {
  charset::Mode mode = charset::Mode::cp437;
  EXPECT_TRUE(charset_probe::decided(Answer::utf8, mode));
  EXPECT_EQ(mode, charset::Mode::utf8);
  EXPECT_TRUE(charset_probe::decided(Answer::cp437, mode));
  EXPECT_EQ(mode, charset::Mode::cp437);
  for (Answer unclear : {Answer::none, Answer::unclear}) {
    mode = charset::Mode::utf8;
    EXPECT_FALSE(charset_probe::decided(unclear, mode));
    EXPECT_EQ(mode, charset::Mode::utf8) << "left to the fallback";
  }
}

}  // namespace
