// The line editor as bytes in and echo out: editing keys, the limit, and everything that must
// never be stored (control bytes, escape sequences).

#include "doorhost/session/line_editor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Result {
  std::string text;
  std::string echo;
  bool done;
};

// Feeds the bytes; a '|' in `typed` stands for a pause long enough to end an escape sequence.
Result type(const std::string& typed, int maximum) {
  line_editor::start(maximum);
  Result result;
  for (char c : typed) {
    if (c == '|') {
      line_editor::idle();
      continue;
    }
    char echo[line_editor::echo_limit];
    int length = line_editor::feed(static_cast<uint8_t>(c), echo);
    result.echo.append(echo, length);
  }
  result.text = line_editor::line().text;
  result.done = line_editor::line().done;
  EXPECT_EQ(static_cast<int>(result.text.size()), line_editor::line().length);
  return result;
}

struct Case {
  const char* name;
  const char* typed;
  int maximum;
  const char* text;
  const char* echo;
};

TEST(DoorhostLineEditor, EditsWithinTheLimitAndStoresOnlyPrintableCharacters) {
  const Case cases[] = {
      {"plain", "abc\r", 10, "abc", "abc"},
      {"line feed ends too", "abc\n", 10, "abc", "abc"},
      {"backspace", "ab\bc\r", 10, "ac", "ab\b \bc"},
      {"DEL", "ab\x7f\x7fz\r", 10, "z", "ab\b \b\b \bz"},
      {"erase on empty",
       "\b\x7f"
       "a\r",
       10, "a", "a"},
      {"limit rings", "abcdef\r", 3, "abc", "abc\a\a\a"},
      {"erase below the limit again", "abcd\bx\r", 3, "abx", "abc\a\b \bx"},
      {"control bytes",
       "a\x01\x02\t\x1a\x1f"
       "b\r",
       10, "ab", "ab"},
      {"arrow", "a\x1b[Ab\r", 10, "ab", "ab"},
      {"arrow with modifier", "a\x1b[1;5Cb\r", 10, "ab", "ab"},
      {"function key", "a\x1bOPb\x1b[11~c\r", 10, "abc", "abc"},
      {"colour sequence typed", "\x1b[1;31mred\r", 10, "red", "red"},
      {"alt and a letter", "\x1bxa\r", 10, "a", "a"},
      {"lone escape", "\x1b|a\r", 10, "a", "a"},
      {"escape then a sequence", "\x1b\x1b[Da\r", 10, "a", "a"},
      {"code page 437 letters", "\x82t\xe9\xfe\r", 10, "\x82t\xe9\xfe", "\x82t\xe9\xfe"},
      {"bytes after Enter", "ab\rcd", 10, "ab", "ab"},
      {"nothing typed", "\r", 10, "", ""},
  };
  for (const Case& c : cases) {
    Result result = type(c.typed, c.maximum);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.echo, c.echo) << c.name;
    EXPECT_TRUE(result.done) << c.name;
  }
}

TEST(DoorhostLineEditor, MaximumIsHeldToTheDoorsBuffer) {
  EXPECT_TRUE(type("", 0).done);
  EXPECT_EQ(type("abc\r", 0).text, "");
  EXPECT_TRUE(type("", -5).done);
  EXPECT_FALSE(type("abc", 10).done);
  std::string many(200, 'q');
  Result result = type(many + "\r", 200);
  EXPECT_EQ(result.text, std::string(line_editor::line_limit, 'q'));
  EXPECT_EQ(result.echo, std::string(line_editor::line_limit, 'q') +
                             std::string(200 - line_editor::line_limit, '\a'));
}

}  // namespace
