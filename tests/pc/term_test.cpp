// The term frontend's input decoder and its screen: byte strings in, keys and answers out;
// display registers in, the text rows each screen row shows out; cells in, bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/term_decoder.h"
#include "pc/term_screen.h"

namespace {

using pc::term::KeyAction;

std::string Keys(const std::string& bytes, bool kitty = false) {
  pc::term::ResetDecoder();
  pc::term::Decoder.kitty = kitty;
  pc::term::Decode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                   1000);
  pc::term::DecodeQuiet(1000 + pc::term::LoneEscMs);
  pc::term::KeyInput keys[pc::term::DecodedLimit];
  int n = pc::term::TakeKeys(keys, pc::term::DecodedLimit);
  std::string out;
  for (int i = 0; i < n; ++i) {
    const char* action[] = {"", "+", "=", "-"};
    char one[16];
    std::snprintf(one, sizeof one, "%s%s%02X ", action[static_cast<int>(keys[i].action)],
                  keys[i].extended ? "E" : "", keys[i].scan);
    out += one;
  }
  return out;
}

TEST(TermDecoder, SequencesOfEveryKindBecomeSetOneKeys) {
  struct Case {
    const char* bytes;
    bool kitty;
    const char* keys;  // +press =repeat -release, E extended, scan code in hex
  } cases[] = {
      {"\x1b[A\x1b[B\x1bOA\x1bOB", false, "E48 E50 E48 E50 "},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH\x1bOF", false,
       "E47 E4F E47 E4F E47 E4F E47 E4F "},
      {"\x1b[K\x1b[V\x1b[U", false, "E4F E49 E51 "},  // SyncTERM's End, PgUp, PgDn
      {"\x1b[5~\x1b[6~\x1b[1;2B", false, "E49 E51 E50 "},
      {"\x1b", false, "01 "},      // a lone ESC after the quiet time
      {"\x1bx", false, "01 2D "},  // ESC and a letter: both keys
      {"aZ 7\r\x7f", false, "1E 2C 39 08 1C 0E "},
      {"\x1b[B\x1b[1;1:2B\x1b[1;1:3B", true, "+E50 =E50 -E50 "},
      {"\x1b[27u\x1b[27;1:3u\x1b[5;1:3~", true, "+01 -01 -E49 "},
      {"\x1b[57401u", true, "+50 "},                  // keypad 2 without Num Lock's digits
      {"\x1b[12;3Hx", false, "E47 2D "},              // Alt+Home is Home
      {"\x1b[12;3Zx", false, "2D "},                  // a sequence no key has: nothing
      {"\x1b[?1;2c\x1b[?0u\x1b[6;16;9t", false, ""},  // answers are no keys
      {"\x1b[99999999999999999999999999999999999999999999999999999999999999999999A\x1b[B", false,
       "E50 "},                            // too long: dropped up to its final byte
      {"\x1b[\x01\x1b[B", false, "E50 "},  // a control byte cuts a sequence short
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(c.bytes, c.kitty), c.keys) << c.bytes + 1;
}

TEST(TermDecoder, AnswersTellWhatTheTerminalCanDo) {
  std::string answers = "\x1b[?0u\x1b[6;20;10t\x1b[?62;4;22c";
  Keys(answers);
  EXPECT_TRUE(pc::term::Decoder.kitty_answered);
  EXPECT_TRUE(pc::term::Decoder.attributes_answered);
  EXPECT_TRUE(pc::term::Decoder.sixel);
  EXPECT_EQ(pc::term::Decoder.cell_height, 20);
  EXPECT_EQ(pc::term::Decoder.cell_width, 10);
  Keys("\x1b[?63;1;2;6;9;15;16;22;28;4c");  // xterm as a VT340 lists many
  EXPECT_TRUE(pc::term::Decoder.sixel);
  Keys("\x1b[?1;2c");
  EXPECT_TRUE(pc::term::Decoder.attributes_answered);
  EXPECT_FALSE(pc::term::Decoder.sixel) << "no attribute 4";
  EXPECT_FALSE(pc::term::Decoder.cterm);
  Keys("\x1b[=67;84;101;114;109;1c");
  EXPECT_TRUE(pc::term::Decoder.cterm) << "SyncTERM";
  for (const char* ctrl_c : {"\x03", "\x1b[99;5u"}) {
    Keys(ctrl_c, true);
    EXPECT_TRUE(pc::term::Decoder.interrupt) << ctrl_c + 1;
  }
}

TEST(TermScreen, EachScreenRowShowsTheTextRowCoveringMostOfIt) {
  struct Case {
    uint16_t start;
    uint8_t preset;
    uint16_t split;
    std::vector<int> rows;  // text row numbers for screen rows 0, 1, 23, 24
  } cases[] = {
      {0, 0, 1023, {0, 1, 23, 24}},
      {800, 0, 383, {10, 11, 33, 0}},  // the status row below the split
      {800, 4, 383, {10, 11, 33, 0}},  // a quarter row scrolled: still the same rows
      {800, 8, 383, {11, 12, 34, 0}},  // half way: the row it moves to
      {800, 12, 383, {11, 12, 34, 0}},
      {800, 0, 392, {10, 11, 33, 34}},  // the bar less than half in: the row above holds
      {800, 0, 391, {10, 11, 33, 0}},   // half in: the bar
      {800, 0, 0, {0, 1, 23, 24}},      // one line from the start, then the buffer from cell 0
  };
  for (const auto& c : cases) {
    int starts[pc::term::Rows];
    pc::term::RowStarts(c.start, c.preset, c.split, starts);
    std::vector<int> got = {starts[0] / 80, starts[1] / 80, starts[23] / 80, starts[24] / 80};
    EXPECT_EQ(got, c.rows) << c.start << " " << int{c.preset} << " " << c.split;
  }
}

TEST(TermScreen, AnsiNumbersAndNearestColours) {
  EXPECT_EQ(pc::term::AnsiNumber(1), 4) << "PC blue is SGR colour 4";
  EXPECT_EQ(pc::term::AnsiNumber(4), 1);
  EXPECT_EQ(pc::term::AnsiNumber(6), 3);
  EXPECT_EQ(pc::term::AnsiNumber(14), 11);
  EXPECT_EQ(pc::term::NearestAnsi(0xFF2828, 16), 9);
  EXPECT_EQ(pc::term::NearestAnsi(0xFF2828, 8), 1) << "backgrounds take the first 8";
  EXPECT_EQ(pc::term::NearestAnsi(0x0A0A0A, 16), 0);
}

// A picture that moved by one row goes out as a scroll of the terminal's region and the one
// new row; the status row below, held by the split, stays out of the region.
TEST(TermScreen, AMoveByOneRowIsAScrollAndOneNewRow) {
  static pc::term::Cells before, after;
  for (int r = 0; r < pc::term::Rows; ++r)
    for (int c = 0; c < pc::term::Columns; ++c) {
      int row = r < 24 ? r : 99;  // row 24: the status row
      before.at[r][c] = pc::term::Cell{static_cast<uint32_t>(row * 7 % 16), 0,
                                       static_cast<uint8_t>('A' + (row + c) % 26)};
      int next = r < 24 ? r + 1 : 99;
      after.at[r][c] = pc::term::Cell{static_cast<uint32_t>(next * 7 % 16), 0,
                                      static_cast<uint8_t>('A' + (next + c) % 26)};
    }
  static char out[pc::term::FrameBytesLimit];
  pc::term::ResetScreen(pc::term::ColourMode::Ansi16, pc::term::Charset::Utf8);
  size_t whole = pc::term::Paint(before, out);
  size_t moved = pc::term::Paint(after, out);
  std::string bytes(out, moved);
  EXPECT_EQ(bytes.find("\x1b[1;24r\x1b[1S\x1b[r"), 0u) << "region rows 1-24 up by one";
  EXPECT_LT(moved * 10, whole) << moved << " of " << whole;
  EXPECT_EQ(pc::term::Paint(after, out), 0u) << "nothing changed, nothing sent";
  size_t back = pc::term::Paint(before, out);
  EXPECT_EQ(std::string(out, back).find("\x1b[1;24r\x1b[1T\x1b[r"), 0u) << "and down again";
}

}  // namespace
