// relinfo in a real X server (Xvfb): the sdl frontend's window, where keys typed with xdotool
// scroll as the frame tables say, quick taps included, and the term frontend's sixel pictures
// in xterm; the screenshots show the document with the status bar at its foot.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_helpers.h"
#include "tests/missing_tool.h"

namespace relinfo_test {
namespace {

// Starts Xvfb on a free display number; returns its pid and the display name. With -noreset the
// server does not start over when its last client leaves, as it would between relinfo's first
// look at the display (a connection it closes) and its window.
pid_t StartXvfb(std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buffer[32] = {};
  ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  if (n <= 0) return -1;
  *display = ":" + std::string(buffer, static_cast<size_t>(n - (buffer[n - 1] == '\n')));
  return pid;
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Reads an XWD dump of a 24-bit TrueColor root window.
bool ReadXwd(const std::string& bytes, Screenshot* shot) {
  if (bytes.size() < 100) return false;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t header = Be32(d), width = Be32(d + 16), height = Be32(d + 20), byte_order = Be32(d + 28);
  uint32_t bits = Be32(d + 44), line = Be32(d + 48), colours = Be32(d + 76);
  uint32_t red = Be32(d + 56), green = Be32(d + 60), blue = Be32(d + 64);
  size_t offset = header + static_cast<size_t>(colours) * 12;
  if ((bits != 24 && bits != 32) || offset + static_cast<size_t>(line) * height > bytes.size())
    return false;
  int step = static_cast<int>(bits / 8);
  shot->width = static_cast<int>(width);
  shot->height = static_cast<int>(height);
  shot->rgb.resize(static_cast<size_t>(width) * height * 3);
  auto shift = [](uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = d + offset + static_cast<size_t>(y) * line + x * step;
      uint32_t v = 0;
      for (int i = 0; i < step; ++i)
        v |= static_cast<uint32_t>(p[i]) << (byte_order == 0 ? 8 * i : 8 * (step - 1 - i));
      uint8_t* out = &shot->rgb[(static_cast<size_t>(y) * width + x) * 3];
      out[0] = static_cast<uint8_t>((v & red) >> shift(red));
      out[1] = static_cast<uint8_t>((v & green) >> shift(green));
      out[2] = static_cast<uint8_t>((v & blue) >> shift(blue));
    }
  }
  return true;
}

// The document with the status bar below it: a picture of at most 720x`height` (a 720x540
// window) whose bottom 1/25 is mostly the retinted blue (8, 4, 15 in 6-bit units) and whose
// upper part holds text in several colours.
bool ShowsDocumentAndStatusBar(const Screenshot& s, std::string* why, int height = 540) {
  int left = s.width, right = -1, top = s.height, bottom = -1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
      if (p[0] | p[1] | p[2]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  if (right < 0) {
    *why = "the screen is black";
    return false;
  }
  int bar_top = bottom - height / 25 + 3;
  long bar = 0, bar_total = 0;
  std::set<uint32_t> colours;
  long lit = 0, upper_total = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
      if (y >= bar_top) {
        ++bar_total;
        if (std::abs(p[0] - 32) < 4 && std::abs(p[1] - 16) < 4 && std::abs(p[2] - 60) < 4) ++bar;
      } else if (y < bar_top - 20) {
        ++upper_total;
        if (p[0] | p[1] | p[2]) ++lit;
        colours.insert(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
      }
    }
  *why = "box " + std::to_string(right - left + 1) + "x" + std::to_string(bottom - top + 1) +
         ", bar " + std::to_string(bar) + "/" + std::to_string(bar_total) + ", colours " +
         std::to_string(colours.size()) + ", lit " + std::to_string(lit) + "/" +
         std::to_string(upper_total);
  return right - left + 1 <= 720 && bottom - top + 1 <= height && bar * 2 > bar_total &&
         colours.size() >= 4 && lit * 50 > upper_total;
}

// Screenshots of `display` until `check` passes, one each quarter second for at most
// `limit_ms`.
bool ScreenShows(const std::string& display, const std::string& shot_path, int limit_ms,
                 const std::function<bool(const Screenshot&, std::string*)>& check,
                 std::string* why) {
  for (int waited = 0; waited <= limit_ms; waited += 250) {
    if (waited > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string command = "xwd -root -silent -display " + display + " > " + shot_path;
    if (std::system(command.c_str()) != 0) continue;
    Screenshot shot;
    if (ReadXwd(ReadFile(shot_path), &shot) && check(shot, why)) return true;
  }
  return false;
}

// The width (or the height) of the part of the screen that is not black.
int LitWidth(const Screenshot& s, bool height = false) {
  int first = height ? s.height : s.width, last = -1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
      if (p[0] | p[1] | p[2]) {
        first = std::min(first, height ? y : x);
        last = std::max(last, height ? y : x);
      }
    }
  return last - first + 1;
}

// Starts relinfo in a window on `display` with `args`.
pid_t StartRelinfo(const std::string& display, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv{const_cast<char*>(RELINFO_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(RELINFO_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `tenths` tenths of a second for `pid` to end with code 0; kills it if it does not.
void ExpectCleanEnd(pid_t pid, int tenths, const char* what_if_not) {
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < tenths && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << what_if_not;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(Window, SdlFrontendShowsTheDocumentUnderXvfb) {
  if (!OnPath("Xvfb") || !OnPath("xwd")) SKIP_FOR_MISSING_TOOL("Xvfb or xwd is not installed");
  std::string display;
  pid_t xvfb = StartXvfb(&display);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";
  std::string shot_path = TempPath("window_" + std::to_string(getpid()) + ".xwd");
  pid_t viewer = StartRelinfo(display, {"--keys", "12000ms Esc"});
  // The opening (fades and the status bar's slide) takes about 2.8 s once the window is up,
  // which on a busy machine can take seconds more; look until shortly before the Esc.
  std::string why;
  auto shown = [](const Screenshot& shot, std::string* why) {
    return ShowsDocumentAndStatusBar(shot, why);
  };
  EXPECT_TRUE(ScreenShows(display, shot_path, 11'000, shown, &why)) << why;
  ExpectCleanEnd(viewer, 300, "relinfo did not end after Esc");
  // Closing the window (SDL's quit event, which a SIGTERM raises too) ends the run at once: once
  // the window shows anything.
  pid_t closed = StartRelinfo(display, {"--mute"});
  auto lit = [](const Screenshot& shot, std::string* what) {
    *what = "nothing lit";
    return LitWidth(shot) > 0;
  };
  EXPECT_TRUE(ScreenShows(display, shot_path, 10'000, lit, &why)) << why;
  kill(closed, SIGTERM);
  ExpectCleanEnd(closed, 20, "relinfo went on after its window was closed");
  int status = 0;
  kill(xvfb, SIGTERM);
  waitpid(xvfb, &status, 0);
}

// Runs `command` with DISPLAY set to `display`; true when it succeeded.
bool OnDisplay(const std::string& display, const std::string& command) {
  return std::system(("DISPLAY=" + display + " " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits up to `seconds` for a line of the frame log at `path` that `wanted` accepts (the log
// reaches the file in blocks, a second or two behind the screen).
template <typename Wanted>
bool WaitForLogLine(const std::string& path, int seconds, Wanted wanted) {
  for (int i = 0; i < seconds * 10; ++i) {
    std::string text = ReadFile(path), header;
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    for (const LogLine& l : ParseLog(text, &header))
      if (wanted(l)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

using View = std::pair<unsigned, unsigned>;  // display start, preset row scan

// The views one row shows, frame by frame, in the scroll tables: from the start `from`, down
// or up, with the slow (4 x 3) or the fast (8 x 1) step.
std::vector<View> TableRow(unsigned from, bool down, bool slow) {
  const unsigned to = down ? from + 80 : from - 80;
  if (down && slow) return {{from, 4}, {from, 8}, {from, 12}, {to, 0}};
  if (down) return {{from, 8}, {to, 0}};
  if (slow) return {{to, 12}, {to, 8}, {to, 4}, {to, 0}};
  return {{to, 8}, {to, 0}};
}

struct Row {
  bool down, slow;
};

// Splits the views shown while browsing into rows of the scroll tables; false, with the place
// in `why`, at the first change that is no step of a row.
bool RowsOfTheTables(const std::vector<View>& views, std::vector<Row>* rows, std::string* why) {
  size_t i = 1;
  while (i < views.size()) {
    const unsigned from = views[i - 1].first;
    bool matched = false;
    for (const Row kind :
         {Row{true, true}, Row{true, false}, Row{false, true}, Row{false, false}}) {
      if (!kind.down && from < 160) continue;
      std::vector<View> row = TableRow(from, kind.down, kind.slow);
      if (views.size() - i >= row.size() && std::equal(row.begin(), row.end(), views.begin() + i)) {
        rows->push_back(kind);
        i += row.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      *why = "no row of the tables at change " + std::to_string(i) + ":";
      for (size_t k = i - 1; k < views.size() && k < i + 5; ++k)
        *why += " (" + std::to_string(views[k].first) + "," + std::to_string(views[k].second) + ")";
      return false;
    }
  }
  return true;
}

TEST(Window, KeysInTheWindowScrollAsTheFrameTablesSay) {
  if (!OnPath("Xvfb") || !OnPath("xdotool"))
    SKIP_FOR_MISSING_TOOL("Xvfb or xdotool is not installed");
  std::string display;
  pid_t xvfb = StartXvfb(&display);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";
  const std::string log = TempPath("window_keys_" + std::to_string(getpid()) + ".log");
  pid_t viewer = StartRelinfo(display, {"--mute", "--frame-log", log});
  auto browsing_at = [](unsigned start) {
    return
        [start](const LogLine& l) { return l.split == 383 && l.start == start && l.preset == 0; };
  };
  // The status bar stands at the foot: the key loop runs.
  bool ready = WaitForLogLine(log, 60, browsing_at(80));
  if (!ready) {
    int status = 0;
    kill(viewer, SIGKILL);
    waitpid(viewer, &status, 0);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, &status, 0);
    FAIL() << "the window never showed the document";
  }
  EXPECT_TRUE(OnDisplay(display, "xdotool search --sync --name relinfo windowfocus --sync"));
  // Down held for a second, then End, then three taps of keypad 8 whose press and release
  // reach the window together.
  OnDisplay(display, "xdotool keydown KP_2 sleep 1 keyup KP_2 sleep 0.5 key End");
  EXPECT_TRUE(WaitForLogLine(log, 60, browsing_at(8160))) << "End did not reach the last row";
  // Each tap once the one before has moved its whole row (the log shows the row at rest), and
  // a moment after that: the pause is the typist's pace, so that the emulated keyboard's one
  // latched code is read before the next key replaces it, not a wait for the window.
  for (unsigned start : {8080u, 8000u, 7920u}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    OnDisplay(display, "xdotool key --delay 0 KP_8");
    EXPECT_TRUE(WaitForLogLine(log, 30, browsing_at(start))) << "a tap was lost before " << start;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  OnDisplay(display, "xdotool key Escape");
  ExpectCleanEnd(viewer, 300, "relinfo did not end after Esc");
  int status = 0;
  kill(xvfb, SIGTERM);
  waitpid(xvfb, &status, 0);

  std::string header;
  std::vector<LogLine> frames = ParseLog(ReadFile(log), &header);
  ASSERT_GT(frames.size(), 200u);
  // While browsing, every change of the view is a step of a row of the tables: slow rows down
  // while Down was held, fast rows to the end, then three slow rows up, one a tap.
  std::vector<View> views;
  for (const LogLine& f : frames) {
    if (f.split != 383) continue;
    if (views.empty() || views.back() != View{f.start, f.preset})
      views.push_back({f.start, f.preset});
  }
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.front(), View(80, 0));
  std::vector<Row> rows;
  std::string why;
  ASSERT_TRUE(RowsOfTheTables(views, &rows, &why)) << why;
  size_t held = 0;
  while (held < rows.size() && rows[held].down && rows[held].slow) ++held;
  EXPECT_GE(held, 1u) << "Down moved no row";
  ASSERT_EQ(rows.size(), 101u + 3u);
  for (size_t r = held; r < 101; ++r) EXPECT_TRUE(rows[r].down && !rows[r].slow) << "row " << r;
  for (size_t r = 101; r < rows.size(); ++r)
    EXPECT_TRUE(!rows[r].down && rows[r].slow) << "row " << r;
  // The run ends with the bounce, then the settled screen: start 0, no split.
  std::vector<unsigned> bounce;
  for (const LogLine& f : frames)
    if (f.start == 4096) bounce.push_back(f.split);
  ASSERT_FALSE(bounce.empty());
  bounce.erase(bounce.begin());
  EXPECT_EQ(bounce, BounceSplits());
  EXPECT_EQ(frames.back().start, 0u);
  EXPECT_EQ(frames.back().preset, 0u);
  EXPECT_GE(frames.back().split, 400u);
}

using ShotCheck = std::function<bool(const Screenshot&, std::string*)>;

// The term frontend's pixel mode in xterm as a VT340 (sixel graphics) under Xvfb, in a window of
// `geometry` cells of the 6x13 "fixed" font: the screenshots until `check` passes, then the
// run's clean end after its Esc.
void SixelInXterm(const char* geometry, const char* graphics, const ShotCheck& check) {
  if (!OnPath("Xvfb") || !OnPath("xwd") || !OnPath("xterm"))
    SKIP_FOR_MISSING_TOOL("Xvfb, xwd or xterm is not installed");
  std::string display;
  pid_t xvfb = StartXvfb(&display);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";
  std::string shot_path = TempPath("sixel_" + std::to_string(getpid()) + ".xwd");
  pid_t xterm = fork();
  if (xterm == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    execlp("xterm", "xterm", "-ti", "vt340", "-fn", "fixed", "-geometry", geometry, "-bg", "black",
           "-fg", "white", "-b", "0", "-e", RELINFO_PATH, "--frontend", "term", "--graphics",
           graphics, "--mute", "--keys", "14000ms Esc", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string why;
  EXPECT_TRUE(ScreenShows(display, shot_path, 12'500, check, &why)) << why;
  ExpectCleanEnd(xterm, 300, "xterm did not end with relinfo after Esc");
  int status = 0;
  kill(xvfb, SIGTERM);
  waitpid(xvfb, &status, 0);
}

// 130x36 cells (780x468 pixels, room for 720x400): auto finds sixel in xterm's answer to the
// device attributes, and the screenshot shows the picture with the status bar at its foot.
TEST(Sixel, XtermAsAVt340ShowsThePicture) {
  SixelInXterm("130x36+0+0", "auto", [](const Screenshot& shot, std::string* why) {
    bool shown = ShowsDocumentAndStatusBar(shot, why) && LitWidth(shot) > 700;
    *why += ", width " + std::to_string(LitWidth(shot)) + " (80 cells of 6 dots are 480)";
    return shown;
  });
}

// On 24 rows (480x312 pixels) the sixel picture is made smaller to fit: the whole of it, status
// bar included, in 480x266 pixels rather than cells without their top row; the run still ends
// with code 0.
TEST(Sixel, OnTwentyFourRowsTheWholePictureIsMadeSmaller) {
  SixelInXterm("80x24+0+0", "sixel", [](const Screenshot& shot, std::string* why) {
    int width = LitWidth(shot), height = LitWidth(shot, true);
    bool shown = ShowsDocumentAndStatusBar(shot, why, 266) && width >= 470 && width <= 480 &&
                 height >= 255 && height <= 268;
    *why += ", lit " + std::to_string(width) + "x" + std::to_string(height) +
            " (the picture at two thirds is 480x266, 24 rows of cells 480x312)";
    return shown;
  });
}

}  // namespace
}  // namespace relinfo_test
