// relinfo's term frontend as a user meets it: in a pseudo-terminal read by libvterm, and as a
// BBS door on pipes. The opening, taps and held keys, End, Esc and the page it leaves, the
// colour modes, the kitty keyboard protocol, and the terminal put back as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "pc/cp437.h"
#include "run_helpers.h"
#include "term_session.h"
#include "viewer/data/blocks.h"

namespace relinfo_test {
namespace {

constexpr int Slow = 20000;  // generous waits: other builds share the machine
// The status row reads whole once half of it is in; the other half slides in over 400 ms, and
// only then does the key loop begin. A key tapped before that is not seen, so wait well past it.
constexpr int BarInMs = 1200;

std::string CellsText(const uint8_t* cells, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char utf8[pc::cp437::Utf8Limit];
    pc::cp437::ToUtf8(cells[i * 2], utf8);
    out += utf8;
  }
  return out;
}
std::string DocumentRow(int row) {
  return CellsText(Document + row * 160, 80);
}
// The status row between the level meter's two halves, which move with the music.
constexpr int MeterCells = 12;
std::string StatusText() {
  return CellsText(StatusRow + MeterCells * 2, 80 - 2 * MeterCells);
}
std::string StatusShown(const TermSession& s) {
  return s.Row(24, MeterCells, 80 - MeterCells);
}
std::string ClosingRow(int row) {
  return CellsText(ClosingScreen + row * 160, 80);
}

// The document row shown on screen row 0, found from rows 0 to 23; -1 when they show no view.
int ViewTop(const TermSession& s) {
  for (int top = 0; top + 24 <= DocumentRows; ++top) {
    bool all = true;
    for (int r = 0; r < 24 && all; ++r) all = s.Row(r) == DocumentRow(top + r);
    if (all) return top;
  }
  return -1;
}

bool Browsing(const TermSession& s) {
  return StatusShown(s) == StatusText() && ViewTop(s) >= 0;
}

// Pumps until the view has stood still for `quiet_ms`; gives where it stands.
int SettledTop(TermSession& s, int quiet_ms = 600) {
  int top = ViewTop(s);
  for (int waited = 0; waited < Slow;) {
    s.Pump(quiet_ms);
    waited += quiet_ms;
    int now = ViewTop(s);
    if (now == top && now >= 0) return now;
    top = now;
  }
  return top;
}

uint8_t Six(uint32_t rgb, int shift) {
  return static_cast<uint8_t>((rgb >> shift & 0xFF) >> 2);
}

// True when every colour on screen is a DAC value of the fade-in at one step n (each component
// min(target, n), the targets being the standard text colours 0, 21, 42 and 63) with 0 < n < 63,
// and exactly as the display turns 6-bit values into 8 bits.
bool OneFadeStep(const TermSession& s, int* step) {
  std::set<int> values;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      for (uint32_t rgb : {s.Foreground(r, c), s.Background(r, c)})
        for (int shift : {0, 8, 16}) {
          uint8_t v8 = static_cast<uint8_t>(rgb >> shift), v6 = Six(rgb, shift);
          if (v8 != ((v6 << 2) | (v6 >> 4))) return false;
          values.insert(v6);
        }
  int n = *values.rbegin();
  if (n == 0 || n >= 63) return false;
  for (int v : values)
    if (v != 0 && v != 21 && v != 42 && v != n) return false;
  *step = n;
  return true;
}

TEST(Term, TooSmallATerminalGetsAMessageAndCode2BeforeAnythingElse) {
  struct Case {
    int columns, rows;
  } cases[] = {{79, 25}, {80, 23}, {40, 12}};
  for (const Case& c : cases) {
    SessionOptions o;
    o.columns = c.columns;
    o.rows = c.rows;
    o.args = {"--mute"};
    TermSession s(o);
    EXPECT_EQ(s.Finish(Slow), 2) << c.columns << "x" << c.rows;
    EXPECT_NE(s.Raw().find("at least 80x24"), std::string::npos) << s.Raw();
    EXPECT_EQ(s.Raw().find("\x1b"), std::string::npos) << "nothing drawn, no mode changed";
    termios now = s.ModesNow();
    EXPECT_EQ(std::memcmp(&now, &s.ModesBefore(), sizeof(termios)), 0);
  }
}

// The whole show on a true-colour terminal with legacy keys: the fade-in's DAC values, the
// status row, a tap, a held Down through the terminal's auto-repeat, End, Esc and the end.
TEST(Term, ShowOnATrueColourTerminalWithLegacyKeys) {
  SessionOptions o;
  o.args = {"--mute"};
  o.env = {"COLORTERM=truecolor"};
  TermSession s(o);
  int step = 0;
  std::set<int> steps;
  ASSERT_TRUE(s.WaitFor(
      [&] {
        if (OneFadeStep(s, &step)) steps.insert(step);
        return steps.size() >= 3;
      },
      Slow))
      << "the fade-in's steps seen: " << steps.size();
  ASSERT_TRUE(s.WaitFor([&] { return Browsing(s); }, Slow)) << s.Row(24);
  EXPECT_FALSE(s.CursorVisible()) << "hidden until the end";
  s.Pump(BarInMs);
  EXPECT_EQ(ViewTop(s), 0);
  // The status bar's background is the retinted blue (8, 4, 15).
  EXPECT_EQ(s.Background(24, 40), 0x20103Cu);

  s.Send("\x1b[B");
  EXPECT_EQ(SettledTop(s), 1) << "a tap moves one row";
  s.Send("\x1b[B");
  s.Pump(500);  // the terminal's repeat delay, then its repeats
  for (int i = 0; i < 30; ++i) {
    s.Send("\x1b[B");
    s.Pump(33);
  }
  int held = SettledTop(s);
  EXPECT_GE(held, 8) << "held Down scrolls on";
  EXPECT_LE(held, 40);
  s.Send("\x1b[F");
  EXPECT_EQ(SettledTop(s), DocumentRows - 24) << "End shows the last rows";
  s.Send("\x1b");
  ASSERT_EQ(s.Finish(Slow), 0);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(s.Row(r), ClosingRow(r)) << "row " << r + 1;
  EXPECT_EQ(s.CursorRow(), 8) << "the prompt goes on row 9";
  EXPECT_EQ(s.CursorColumn(), 0);
  EXPECT_TRUE(s.CursorVisible());
  termios now = s.ModesNow(), before = s.ModesBefore();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  std::string tail = s.Raw().substr(s.Raw().rfind("\x1b[0m"));
  EXPECT_NE(tail.find("\x1b[?7h"), std::string::npos) << "wrapping back on";
  EXPECT_EQ(s.Raw().find("\x1b]4;"), std::string::npos) << "true colour leaves the palette alone";
}

// Palette colours and the kitty keyboard protocol: the attribute colours stay SGR colours and
// the DAC goes into the terminal's palette; a press and release in one read moves one row, a
// held key scrolls until its release.
TEST(Term, PaletteModeAndKittyKeys) {
  SessionOptions o;
  o.args = {"--mute", "--colours", "palette"};
  o.kitty = true;
  TermSession s(o);
  ASSERT_TRUE(s.WaitFor([&] { return Browsing(s); }, Slow)) << s.Row(24);
  EXPECT_NE(s.Raw().find("\x1b[>3u"), std::string::npos) << "press, repeat and release asked for";
  s.Pump(BarInMs);
  EXPECT_EQ(s.BackgroundIndex(24, 40), 4) << "the status bar stands on SGR blue";
  EXPECT_NE(s.Raw().find("\x1b]4;4;rgb:20/10/3c\x1b\\"), std::string::npos)
      << "the retinted DAC entry 1 mirrored into the palette";
  s.Send("\x1b[B\x1b[1;1:3B");
  EXPECT_EQ(SettledTop(s), 1) << "a press and its release together are a tap";
  s.Send("\x1b[B");
  s.Pump(1200);
  s.Send("\x1b[1;1:3B");
  int held = SettledTop(s);
  EXPECT_GE(held, 10) << "held for 1.2 s at 57 ms a row";
  EXPECT_LE(held, 30) << "and stopped at the release";
  s.Send("\x1b[27u\x1b[27;1:3u");
  ASSERT_EQ(s.Finish(Slow), 0);
  std::string tail = s.Raw().substr(s.Raw().rfind("\x1b[0m"));
  EXPECT_NE(tail.find("\x1b]104\x1b\\"), std::string::npos) << "the palette put back";
  EXPECT_NE(tail.find("\x1b[<u"), std::string::npos) << "the keyboard mode popped";
  for (int r = 0; r < 12; ++r) EXPECT_EQ(s.Row(r), ClosingRow(r)) << "row " << r + 1;
}

// A terminal of 24 rows is asked for a 25th. One that stays at 24 shows the picture without its
// top row, the status bar on its last row, and says so at the end; one that takes the row shows
// it whole and gets its 24 rows back at the end. Either way the show runs to its end, code 0,
// and the closing page stands from its first row.
TEST(Term, TwentyFourRowsAskForATwentyFifthAndOtherwiseLeaveTheTopRowOut) {
  for (bool resizes : {false, true}) {
    SCOPED_TRACE(resizes ? "the terminal takes the row" : "the terminal stays at 24 rows");
    SessionOptions o;
    o.rows = 24;
    o.grows = resizes;
    o.args = {"--mute"};
    TermSession s(o);
    int status_row = resizes ? 24 : 23;
    // The view: document rows `top` + 1 on (without the top row) or `top` on.
    auto view_top = [&] {
      for (int top = 0; top + 24 <= DocumentRows; ++top) {
        bool all = true;
        for (int r = 0; r < status_row && all; ++r)
          all = s.Row(r) == DocumentRow(top + r + (resizes ? 0 : 1));
        if (all) return top;
      }
      return -1;
    };
    auto browsing = [&] {
      return s.Row(status_row, MeterCells, 80 - MeterCells) == StatusText() && view_top() >= 0;
    };
    ASSERT_TRUE(s.WaitFor(browsing, Slow)) << s.Row(status_row);
    EXPECT_NE(s.Raw().find("\x1b[8;25;80t"), std::string::npos) << "asked for 25 rows";
    s.Pump(BarInMs);
    EXPECT_EQ(view_top(), 0);
    s.Send("\x1b[B");
    ASSERT_TRUE(s.WaitFor([&] { return view_top() == 1; }, Slow)) << "a tap moves one row";
    s.Send("\x1b");
    ASSERT_EQ(s.Finish(Slow), 0);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(s.Row(r), ClosingRow(r)) << "row " << r + 1;
    const std::string note = "the picture's top row was left out (25 rows show it whole)";
    if (resizes) {
      EXPECT_EQ(s.Raw().find(note), std::string::npos);
      EXPECT_NE(s.Raw().rfind("\x1b[8;24;80t"), std::string::npos) << "24 rows again";
      EXPECT_EQ(s.CursorRow(), 8) << "the prompt goes on row 9";
    } else {
      EXPECT_NE(s.Row(8).find(note), std::string::npos) << s.Row(8);
      EXPECT_EQ(s.Raw().find("\x1b[8;24;80t"), std::string::npos);
    }
  }
}

// relinfo as a user starts it in tmux's window of 80x24, whose size the program cannot change:
// the show runs without the picture's top row, ends with code 0 and leaves its note below the
// closing page.
TEST(Term, InTmuxAt80x24TheShowRunsToItsEnd) {
  if (!OnPath("tmux")) GTEST_SKIP() << "tmux is not installed";
  std::string tag = std::to_string(getpid());
  std::string socket = TempPath("tmux_" + tag), exit_file = TempPath("tmux_exit_" + tag);
  std::remove(exit_file.c_str());
  std::string run = std::string(RELINFO_PATH) +
                    " --frontend term --mute --keys '2500ms Down 1500ms Esc'; echo $? > " +
                    exit_file + "; sleep 60";
  std::string tmux = "tmux -S " + socket + " -f /dev/null ";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 24 \"" + run + "\"").c_str()), 0);
  std::string code;
  for (int waited = 0; waited < Slow && code.empty(); waited += 100) {
    usleep(100'000);
    code = ReadFile(exit_file);
  }
  std::string screen_file = TempPath("tmux_screen_" + tag);
  std::system((tmux + "capture-pane -p > " + screen_file).c_str());
  std::system((tmux + "kill-server").c_str());
  std::string screen = ReadFile(screen_file);
  EXPECT_EQ(code, "0\n") << screen;
  EXPECT_NE(screen.find("ZVK!LINE v1.0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("the picture's top row was left out"), std::string::npos) << screen;
}

// A resize below 80x24 while running shows a message instead of the picture, 24 rows the
// picture without its top row, and the picture comes back whole with the room; Ctrl-C ends at
// once, the terminal restored.
TEST(Term, ResizeBelow80x24AndCtrlC) {
  SessionOptions o;
  o.args = {"--mute"};
  TermSession s(o);
  ASSERT_TRUE(s.WaitFor([&] { return Browsing(s); }, Slow)) << s.Row(24);
  s.Resize(70, 20);
  EXPECT_TRUE(s.WaitFor([&] { return s.Row(0).find("at least 80x24") != std::string::npos; }, Slow))
      << s.Row(0);
  s.Resize(80, 24);
  EXPECT_TRUE(s.WaitFor(
      [&] {
        return s.Row(23, MeterCells, 80 - MeterCells) == StatusText() && s.Row(0) == DocumentRow(1);
      },
      Slow))
      << s.Row(0) << "\n"
      << s.Row(23);
  s.Resize(80, 25);
  EXPECT_TRUE(s.WaitFor([&] { return Browsing(s); }, Slow)) << s.Row(0);
  // Garbage and half sequences move nothing and break nothing.
  s.Send("\x1b[99999;;;::;~\x1b[\x1bO\xff\xfe\x1b[?1;2c\x1b[<>u");
  EXPECT_EQ(SettledTop(s), 0);
  EXPECT_TRUE(Browsing(s));
  s.Send("\x03");
  EXPECT_EQ(s.Finish(Slow), 130);
  EXPECT_TRUE(s.CursorVisible());
  termios now = s.ModesNow(), before = s.ModesBefore();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
}

// A terminal that goes away (the window closed, the connection dropped) ends the run.
TEST(Term, AClosedTerminalEndsTheRun) {
  SessionOptions o;
  o.args = {"--mute"};
  TermSession s(o);
  ASSERT_TRUE(s.WaitFor([&] { return s.Raw().find("\x1b[?25l") != std::string::npos; }, Slow));
  s.Pump(500);
  s.CloseTerminal();
  int code = s.Finish(Slow);
  EXPECT_NE(code, -1) << "it ended";
  EXPECT_NE(code, 0) << "and said it did not finish";
}

// No sound card: ALSA is made to fail the same way on every machine (no configuration to
// read). Its own error lines never reach the terminal; the one note comes before the show's
// first screen and is not left over the closing page.
TEST(Term, WithoutASoundCardOneNoteComesBeforeTheShowAndNoLibraryChatter) {
  SessionOptions o;
  o.env = {"SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=/nonexistent/alsa.conf"};
  TermSession s(o);
  ASSERT_TRUE(s.WaitFor([&] { return Browsing(s); }, Slow)) << s.Row(24);
  s.Pump(BarInMs);
  s.Send("\x1b");
  ASSERT_EQ(s.Finish(Slow), 0);
  const std::string& raw = s.Raw();
  size_t note = raw.find("relinfo: no sound device (");
  size_t show = raw.find("\x1b[?25l\x1b[?7l");
  ASSERT_NE(note, std::string::npos) << raw.substr(0, 400);
  ASSERT_NE(show, std::string::npos);
  EXPECT_LT(note, show) << "the note stands before the show";
  EXPECT_EQ(raw.find("relinfo: no sound device", note + 1), std::string::npos) << "said once";
  EXPECT_EQ(raw.find("ALSA lib"), std::string::npos) << raw.substr(0, 600);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(s.Row(r), ClosingRow(r)) << "row " << r + 1;
  for (int r = 12; r < 25; ++r) EXPECT_EQ(s.Row(r).find("sound"), std::string::npos) << r + 1;
}

// A BBS's stdio door: pipes, no terminal to ask; 80x25, code page 437 bytes, the caller's
// bytes as keys (SyncTERM's End is ESC [ K).
TEST(Term, BbsDoorOnPipesSendsCodePage437) {
  SessionOptions o;
  o.pipes = true;
  o.cp437 = true;
  o.args = {"--frontend", "term", "--charset", "cp437", "--colours", "ansi16", "--mute"};
  TermSession s(o);

  ASSERT_TRUE(s.WaitFor([&] { return StatusShown(s) == StatusText(); }, Slow)) << s.Row(24);
  EXPECT_NE(s.Raw().find('\xDB'), std::string::npos) << "full blocks as the byte DBh";
  EXPECT_EQ(s.Raw().find("38;2;"), std::string::npos) << "no 24-bit colours in ansi16";
  s.Pump(BarInMs);
  s.Send("\x1b[K");
  EXPECT_EQ(SettledTop(s), DocumentRows - 24) << "End shows the last rows";
  s.Send("\x1b");
  EXPECT_EQ(s.Finish(Slow), 0) << s.Raw().size() << " " << s.Row(24);
}

}  // namespace
}  // namespace relinfo_test
