// Decoding the local terminal's keys: every form of the arrows, Home, End and F1 becomes its PC
// key code; a lone escape and unknown sequences come out as the bytes they were.

#include "doorhost/session/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// One line per event: "key 4800" or "byte 1b".
std::string describe(const key_decoder::Event* events, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%s %x\n",
                  events[i].kind == key_decoder::Event::key ? "key" : "byte",
                  static_cast<uint16_t>(events[i].value));
    text += line;
  }
  return text;
}

// Feeds the bytes 1 ms apart, then lets `wait_ms` pass without a byte.
std::string decode(const std::string& bytes, int64_t wait_ms = 0) {
  key_decoder::reset();
  std::string text;
  key_decoder::Event events[key_decoder::events_limit];
  int64_t now = 1000;
  for (char c : bytes) {
    int count = key_decoder::feed(static_cast<uint8_t>(c), ++now, events);
    EXPECT_LE(count, key_decoder::events_limit);
    text += describe(events, count);
  }
  text += describe(events, key_decoder::expire(now + wait_ms, events));
  return text;
}

struct Case {
  const char* sequence;
  const char* events;
};

TEST(DoorhostKeyDecoder, TerminalSequencesBecomePcKeys) {
  const Case cases[] = {
      {"\x1b[A", "key 4800\n"},   {"\x1bOA", "key 4800\n"},  {"\x1b[B", "key 5000\n"},
      {"\x1bOB", "key 5000\n"},   {"\x1b[C", "key 4d00\n"},  {"\x1bOC", "key 4d00\n"},
      {"\x1b[D", "key 4b00\n"},   {"\x1bOD", "key 4b00\n"},  {"\x1b[H", "key 4700\n"},
      {"\x1b[1~", "key 4700\n"},  {"\x1b[7~", "key 4700\n"}, {"\x1bOH", "key 4700\n"},
      {"\x1b[F", "key 4f00\n"},   {"\x1b[K", "key 4f00\n"},  {"\x1b[4~", "key 4f00\n"},
      {"\x1b[8~", "key 4f00\n"},  {"\x1bOF", "key 4f00\n"},  {"\x1bOP", "key 3b00\n"},
      {"\x1b[11~", "key 3b00\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.sequence), c.events) << &c.sequence[1];
}

TEST(DoorhostKeyDecoder, EverythingElsePassesAsBytes) {
  const Case cases[] = {
      {"a\r", "byte 61\nbyte d\n"},
      {"\x82", "byte 82\n"},
      {"\x1bx", "byte 1b\nbyte 78\n"},                      // ESC and a letter
      {"\x1b[5~", "byte 1b\nbyte 5b\nbyte 35\nbyte 7e\n"},  // Page Up: not a door key
      {"\x1b[Z", "byte 1b\nbyte 5b\nbyte 5a\n"},            // back tab
      {"\x1bOQ", "byte 1b\nbyte 4f\nbyte 51\n"},            // F2
      {"\x1b[1;5A", "byte 1b\nbyte 5b\nbyte 31\nbyte 3b\nbyte 35\nbyte 41\n"},
      {"\x1b\x1b[A", "byte 1b\nkey 4800\n"},  // a new escape ends the old
      {"\x1b[Aq\x1bOB", "key 4800\nbyte 71\nkey 5000\n"},
      {"\x1b[\r", "byte 1b\nbyte 5b\nbyte d\n"},  // broken off by a control byte
      {"\x1b[11111111~",
       "byte 1b\nbyte 5b\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte "
       "31\nbyte 31\nbyte 31\nbyte 7e\n"},  // longer than any key
      {"\x1b[1111111111111111R",
       "byte 1b\nbyte 5b\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte "
       "31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 31\nbyte 52\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.sequence), c.events) << &c.sequence[1];
}

TEST(DoorhostKeyDecoder, TheTerminalsAnswersAreDroppedWheneverTheyCome) {
  const Case cases[] = {
      {"\x1b[?69;2$y", ""},  // the margin mode, late
      {"a\x1b[?69;1$yb", "byte 61\nbyte 62\n"},
      {"\x1b[?69$p",
       "byte 1b\nbyte 5b\nbyte 3f\nbyte 36\nbyte 39\nbyte 24\nbyte 70\n"},  // the request
      {"\x1b[69;2$y", "byte 1b\nbyte 5b\nbyte 36\nbyte 39\nbyte 3b\nbyte 32\nbyte 24\nbyte 79\n"},
      {"\x1b[12;3R", ""},
      {"\x1b[R", ""},
      {"a\x1b[1;2Rb", "byte 61\nbyte 62\n"},
      {"\x1b[24;80R\x1b[24;80R\x1b[A", "key 4800\n"},  // twice, then a key
      {"\x1b[1024;1024R", ""},                         // a large screen's answer
      {"\x1b[?1;2R", "byte 1b\nbyte 5b\nbyte 3f\nbyte 31\nbyte 3b\nbyte 32\nbyte 52\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.sequence), c.events) << &c.sequence[1];
}

TEST(DoorhostKeyDecoder, LoneEscapeWaitsFiftyMillisecondsOfQuiet) {
  EXPECT_EQ(decode("\x1b", key_decoder::lone_escape_ms - 1), "");
  EXPECT_TRUE(key_decoder::holding());
  EXPECT_EQ(decode("\x1b", key_decoder::lone_escape_ms), "byte 1b\n");
  EXPECT_FALSE(key_decoder::holding());
  EXPECT_EQ(decode("\x1b[", key_decoder::lone_escape_ms), "byte 1b\nbyte 5b\n");
  EXPECT_EQ(decode("\x1b[1", key_decoder::lone_escape_ms), "byte 1b\nbyte 5b\nbyte 31\n");

  // The quiet counts from the last byte, so a slowly sent sequence still decodes.
  key_decoder::reset();
  key_decoder::Event events[key_decoder::events_limit];
  EXPECT_EQ(key_decoder::feed(27, 0, events), 0);
  EXPECT_EQ(key_decoder::expire(40, events), 0);
  EXPECT_EQ(key_decoder::feed('[', 40, events), 0);
  EXPECT_EQ(key_decoder::expire(80, events), 0);
  EXPECT_EQ(describe(events, key_decoder::feed('B', 85, events)), "key 5000\n");
}

}  // namespace
