// relinfo's page in a real browser: relinfo_page.mjs drives Debian's Chromium to /relinfo of the
// real `doorhost telnet --web` by the terminal page's link, plays the show with a click, holds
// Down, hides the tab a while, ends it with Esc, and plays a key script; this test checks what
// it saw: the display start moved, the show went on hidden, the closing screen left on the
// canvas is the headless run's, and the page's frame checksums for the key script are the
// headless run's, frame by frame.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"
#include "tests/relinfo/output_files.h"
#include "tests/relinfo/run_helpers.h"
#include "tests/web/browser_run.h"
#include "tests/web/program_fixture.h"

namespace {

using namespace relinfo_test;

constexpr int FrameWidth = 720,
              ClosingLines = 8 * 16;  // the closing screen's rows above the prompt
const char* const Script = "4000ms Down:1500ms 500ms PgDn 1000ms End 1000ms Home 1000ms Esc";

// The headless run's frame log for `keys`, as "number t_us crc" lines.
std::string HeadlessChecksums(const std::string& keys, const std::string& dir, int* last) {
  const std::string log = dir + "/headless.log";
  RunResult run = RunRelinfo({"--frontend", "headless", "--keys", keys, "--frame-log", log});
  EXPECT_EQ(run.code, 0) << run.err;
  std::string header, out;
  for (const LogLine& line : ParseLog(ReadFile(log), &header)) {
    out += std::to_string(line.number) + " " + std::to_string(line.t_us) + " " + line.crc + "\n";
    *last = static_cast<int>(line.number);
  }
  return out;
}

TEST(RelinfoPage, InChromiumItScrollsOnDownEndsOnEscAndItsChecksumsAreHeadless) {
  if (!RELINFO_PAGE_BUILT)
    GTEST_SKIP() << "relinfo's page is not in this tree: emscripten was missing when it was set up "
                    "(scripts/packages/wasm.txt)";
  program_fixture::Program program;
  ASSERT_TRUE(program.start());
  std::string output;
  const int status = browser_run::run(
      {NODE_PATH, RELINFO_PAGE_SCRIPT, "http://127.0.0.1:" + std::to_string(program.web_port) + "/",
       CHROMIUM_PATH, program.dir, Script},
      output);
  boost::property_tree::ptree seen;
  std::istringstream text(output);
  ASSERT_NO_THROW(boost::property_tree::read_json(text, seen)) << output;
  ASSERT_EQ(seen.get<std::string>("failure", "null"), "null") << output;
  EXPECT_EQ(status, 0) << output;

  EXPECT_EQ(seen.get<std::string>("url"),
            "http://127.0.0.1:" + std::to_string(program.web_port) + "/relinfo");
  // The picture at 4:3, fitted to the page.
  const double width = seen.get<double>("box.width"), height = seen.get<double>("box.height");
  EXPECT_NEAR(width / height, 4.0 / 3.0, 0.01) << width << "x" << height;
  EXPECT_GT(width, 720.0);
  // Down held: the display start moved three rows or more, and the picture with it.
  EXPECT_GE(seen.get<int>("startHeld"), seen.get<int>("startBefore") + 3 * 80);
  EXPECT_EQ(seen.get<std::string>("pictureChanged"), "true");
  // Hidden behind another tab the show goes on, and on once it is in front again.
  EXPECT_EQ(seen.get<std::string>("hidden.visibility"), "hidden");
  EXPECT_GT(seen.get<int>("hidden.framesHidden"), 0);
  EXPECT_GT(seen.get<int>("hidden.framesAfter"), 0);
  EXPECT_EQ(seen.get<std::string>("hidden.phase"), "running");
  EXPECT_EQ(seen.get<int>("code"), 0);
  EXPECT_EQ(seen.get<std::string>("status"), "the show has ended");
  EXPECT_EQ(seen.get_child("pageErrors").size(), 0u) << output;
  EXPECT_EQ(seen.get_child("consoleErrors").size(), 0u) << output;

  // The page's checksums for the key script are the headless run's, frame by frame.
  int last = 0;
  const std::string headless = HeadlessChecksums(Script, program.dir, &last);
  EXPECT_EQ(seen.get<int>("scriptedCode"), 0);
  EXPECT_EQ(FirstLogDifference("#\n" + headless, "#\n" + ReadFile(program.dir + "/checksums.txt")),
            "")
      << "headless against the page";

  // The closing screen on the canvas: the headless run's last frame, above the prompt's row
  // (the cursor there blinks with the frame count).
  const std::string png = program.dir + "/png";
  RunResult run = RunRelinfo({"--frontend", "headless", "--keys", Script, "--png-dir", png,
                              "--png-frames", std::to_string(last)});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string rgb, error;
  int png_width = 0, png_height = 0;
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%06d.png", last);
  ASSERT_TRUE(DecodePng(png + name, &rgb, &png_width, &png_height, &error)) << error;
  ASSERT_EQ(seen.get<int>("closing.width"), FrameWidth);
  const std::string canvas = ReadFile(program.dir + "/closing.rgb");
  const size_t bytes = static_cast<size_t>(FrameWidth) * 3 * ClosingLines;
  ASSERT_GE(canvas.size(), bytes);
  ASSERT_GE(rgb.size(), bytes);
  EXPECT_TRUE(canvas.compare(0, bytes, rgb, 0, bytes) == 0)
      << "the canvas's closing screen is not the headless run's";
  EXPECT_NE(Crc32(rgb.substr(0, bytes)), Crc32(std::string(bytes, '\0'))) << "a black screen";
}

}  // namespace
