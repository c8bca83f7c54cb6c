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

TEST(DoorhostLineEditor, WholeSequencesAreDroppedWithTheirText) {
  const Case cases[] = {
      {"OSC title ended by BEL", "a\x1b]0;TITLE\x07z\r", 20, "az", "az"},
      {"OSC ended by ESC backslash", "a\x1b]2;TITLE\x1b\\z\r", 20, "az", "az"},
      {"OSC hyperlink", "\x1b]8;;http://x.example/\x1b\\link\x1b]8;;\x1b\\!\r", 20, "link!",
       "link!"},
      {"OSC palette", "x\x1b]4;1;rgb:ff/00/00\x07y\r", 20, "xy", "xy"},
      {"DCS", "p\x1bP1$r0m\x1b\\q\r", 20, "pq", "pq"},
      {"APC", "a\x1b_Gf=100;AAAA\x1b\\b\r", 20, "ab", "ab"},
      {"PM", "a\x1b^private\x1b\\b\r", 20, "ab", "ab"},
      {"SOS", "a\x1bXstring\x1b\\b\r", 20, "ab", "ab"},
      {"string cancelled by CAN",
       "a\x1b]0;T\x18"
       "b\r",
       20, "ab", "ab"},
      {"code page 437 bytes inside a string",
       "a\x1b]0;\x82\xc9\x07"
       "b\r",
       20, "ab", "ab"},
      {"Enter ends a string left open", "a\x1b]0;TITLE\rlater", 20, "a", "a"},
      {"CSI with private parameters", "a\x1b[?25lb\x1b[>0;1c\r", 20, "ab", "ab"},
      {"CSI with intermediates", "a\x1b[1 qb\r", 20, "ab", "ab"},
      {"CSI with DEL inside", "a\x1b[1\x7f;2Hb\r", 20, "ab", "ab"},
      {"Enter inside a CSI", "a\x1b[12\rb", 20, "a", "a"},
      {"a cursor position report", "a\x1b[24;80Rb\r", 20, "ab", "ab"},
      {"ESC with an intermediate", "a\x1b(Bb\x1b#8c\r", 20, "abc", "abc"},
      {"SS2", "a\x1bNxb\r", 20, "ab", "ab"},
      {"ESC inside a string starts a new sequence", "a\x1b]0;T\x1b[31mb\r", 20, "ab", "ab"},
      {"ESC then a code page 437 letter", "\x1b\x82\r", 20, "\x82", "\x82"},
  };
  for (const Case& c : cases) {
    Result result = type(c.typed, c.maximum);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.echo, c.echo) << c.name;
    EXPECT_TRUE(result.done) << c.name;
    // A pause between any two bytes, except right after an ESC (which is then the Esc key
    // alone), changes nothing.
    std::string typed = c.typed;
    for (size_t at = 1; at < typed.size(); ++at) {
      if (typed[at - 1] == '\x1b') continue;
      Result paused = type(typed.substr(0, at) + "|" + typed.substr(at), c.maximum);
      EXPECT_EQ(paused.text, c.text) << c.name << ", pause after byte " << at;
    }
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
