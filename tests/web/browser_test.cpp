// The terminal page in a real browser: browser_visit.mjs drives Debian's Chromium through
// visits of the real `doorhost telnet --web`; this test checks what it saw (the wall in the
// terminal, the bar moved by the keys, the new line with its accented letters and box
// characters on the /wall page, in /wall.json without a reload and in the wall file in code
// page 437, the call's end), the colours of the menu in its screenshot, the page on a large
// monitor, and on a phone: its fit, its key bar, its keyboard, its bell, its line stored.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"
#include "tests/web/browser_run.h"
#include "tests/web/program_fixture.h"

namespace {

constexpr int columns = 80, rows = 25;

struct Colour {
  int r, g, b;
};
constexpr Colour pc_blue = {0x00, 0x00, 0xaa};
constexpr Colour pc_black = {0x00, 0x00, 0x00};
constexpr Colour pc_light_grey = {0xaa, 0xaa, 0xaa};
constexpr Colour pc_white = {0xff, 0xff, 0xff};
constexpr Colour pc_light_cyan = {0x55, 0xff, 0xff};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

bool load_png(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// Shares of the pixels of a run of cells (1-based column and row) near each colour.
struct CellShares {
  double background = 0;  // near `background`
  double text = 0;        // near `text`
};

bool near(const uint8_t* pixel, Colour colour) {
  return std::abs(pixel[0] - colour.r) <= 24 && std::abs(pixel[1] - colour.g) <= 24 &&
         std::abs(pixel[2] - colour.b) <= 24;
}

CellShares shares(const Picture& picture, int column, int row, int count, Colour background,
                  Colour text) {
  int cell_width = picture.width / columns;
  int cell_height = picture.height / rows;
  int total = 0, on_background = 0, on_text = 0;
  for (int y = (row - 1) * cell_height; y < row * cell_height; ++y) {
    for (int x = (column - 1) * cell_width; x < (column - 1 + count) * cell_width; ++x) {
      const uint8_t* pixel = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
      ++total;
      if (near(pixel, background)) ++on_background;
      if (near(pixel, text)) ++on_text;
    }
  }
  return {on_background / static_cast<double>(total), on_text / static_cast<double>(total)};
}

TEST(Browser, AVisitInChromiumAddsALineThatTheWallPageShowsAtOnce) {
  program_fixture::Program program;
  ASSERT_TRUE(program.start());
  std::string wall;
  for (int i = 1; i <= 10; ++i) wall += "wall line " + std::to_string(i) + " \xb0\xb1\xb2\r\n";
  temp_dir::write_file(program.wall_file(), wall);
  // Accented letters and box characters too: the page is a code page 437 terminal, which the
  // cursor query tells (it shows a UTF-8 character as two).
  const std::string line = "Hello from Chromium <&> caf\u00e9 \u00fc \u2554\u2550\u2557";
  const std::string stored_line = "Hello from Chromium <&> caf\x82 \x81 \xc9\xcd\xbb";
  const std::string phone_line = "Typed on a phone";
  std::string output;
  int status = browser_run::run(
      {NODE_PATH, BROWSER_SCRIPT, "http://127.0.0.1:" + std::to_string(program.web_port) + "/",
       CHROMIUM_PATH, program.dir, line, phone_line},
      output);
  boost::property_tree::ptree seen;
  std::istringstream text(output);
  ASSERT_NO_THROW(boost::property_tree::read_json(text, seen)) << output;
  EXPECT_EQ(status, 0) << seen.get<std::string>("failure", "") << "\n" << output;
  ASSERT_EQ(seen.get<std::string>("failure", "null"), "null") << output;

  // The wall in the terminal, centred on its rows as the door puts it.
  std::vector<std::string> first;
  for (const auto& row : seen.get_child("firstScreen")) first.push_back(row.second.data());
  ASSERT_EQ(first.size(), 25u);
  for (int i = 1; i <= 10; ++i) {
    std::string expected = "wall line " + std::to_string(i) + " ░▒▓";
    EXPECT_NE(first[2 + i].find(expected), std::string::npos)
        << "row " << 3 + i << ": " << first[2 + i];
  }
  EXPECT_EQ(seen.get<int>("box.cols"), columns);
  EXPECT_EQ(seen.get<int>("box.rows"), rows);
  EXPECT_EQ(seen.get<std::string>("box.fontLoaded"), "true");
  EXPECT_EQ(seen.get<double>("box.width"), 640.0);
  EXPECT_EQ(seen.get<double>("box.height"), 400.0);

  // The new line: bottom of the wall's page (which was never reloaded) and of the JSON.
  std::vector<std::string> wall_page;
  for (const auto& row : seen.get_child("wallPage")) wall_page.push_back(row.second.data());
  ASSERT_EQ(wall_page.size(), 10u);
  EXPECT_EQ(wall_page[9], line);
  EXPECT_EQ(wall_page[0], "wall line 2 ░▒▓");
  EXPECT_EQ(seen.get<std::string>("wallPageReloaded"), "false");
  EXPECT_EQ(seen.get<std::string>("wallColour"), "rgb(85, 255, 255)");
  std::vector<std::string> json_lines;
  for (const auto& row : seen.get_child("wallJson.lines")) json_lines.push_back(row.second.data());
  ASSERT_EQ(json_lines.size(), 10u);
  EXPECT_EQ(json_lines[9], line);
  // The last change in the reader's zone (UTC+05:45) and its age; the favicon is served.
  std::string changed = seen.get<std::string>("wallJson.changed", "");
  EXPECT_EQ(seen.get<std::string>("wallChange.datetime"), changed);
  std::tm utc{};
  ASSERT_NE(strptime(changed.c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << changed;
  std::time_t in_zone = timegm(&utc) + (5 * 60 + 45) * 60;
  std::tm local{};
  gmtime_r(&in_zone, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  EXPECT_EQ(seen.get<std::string>("wallChange.text"), stamp);
  EXPECT_EQ(seen.get<std::string>("wallChange.age"), "(just now)");
  const char* ages[] = {"just now",     "just now",      "just now",       "1 minute ago",
                        "1 minute ago", "2 minutes ago", "59 minutes ago", "1 hour ago",
                        "1 hour ago",   "2 hours ago",   "47 hours ago",   "2 days ago",
                        "3 days ago"};
  std::vector<std::string> seen_ages;
  for (const auto& row : seen.get_child("wallChange.ages")) seen_ages.push_back(row.second.data());
  EXPECT_EQ(seen_ages, std::vector<std::string>(std::begin(ages), std::end(ages)));
  EXPECT_EQ(seen.get<std::string>("iconType"), "image/svg+xml");
  EXPECT_EQ(seen.get<std::string>("status"), "the call has ended");
  // The call ended with the cursor on a fresh last row.
  EXPECT_EQ(seen.get<int>("endCursor.x"), 0);
  EXPECT_EQ(seen.get<int>("endCursor.y"), rows - 1);
  EXPECT_EQ(seen.get<std::string>("endCursor.lastRow"), "");
  EXPECT_EQ(seen.get_child("pageErrors").size(), 0u);
  std::string stored = temp_dir::read_file(program.wall_file());
  const std::string stored_lines = stored_line + "\r\n" + phone_line + "\r\n";
  ASSERT_GE(stored.size(), stored_lines.size());
  EXPECT_EQ(stored.substr(stored.size() - stored_lines.size()), stored_lines);
  EXPECT_TRUE(program.log_count("node 1 web 127.0.0.1:", 2));

  // The monitor: whole multiples of the cells, at least twice, centred, no overflow.
  double monitor_scale = seen.get<double>("monitor.scale");
  EXPECT_GE(monitor_scale, 2.0);
  EXPECT_EQ(monitor_scale, static_cast<int>(monitor_scale));
  EXPECT_DOUBLE_EQ(seen.get<double>("monitor.width"), 640.0 * monitor_scale);
  EXPECT_DOUBLE_EQ(seen.get<double>("monitor.height"), 400.0 * monitor_scale);
  EXPECT_NEAR(seen.get<double>("monitor.x"), (1920 - seen.get<double>("monitor.width")) / 2, 1.0);
  EXPECT_LE(seen.get<double>("monitor.y") + seen.get<double>("monitor.height"), 1080.0);
  EXPECT_LE(seen.get<int>("monitor.scrollWidth"), 1920);
  EXPECT_EQ(seen.get<std::string>("monitor.keyBar"), "false") << "no key bar without touch";
  EXPECT_EQ(seen.get<std::string>("monitor.fullScreenButton"), "true");

  // The phone: no horizontal overflow, at least 90% of the width, smooth scaling below 1, the
  // key bar with its five keys inside the window; the keyboard up after a tap on the terminal
  // and kept while the bar's keys are tapped; the emoji rang the bell and was not stored.
  int phone_width = seen.get<int>("phone.innerWidth");
  EXPECT_EQ(phone_width, 390);
  EXPECT_LE(seen.get<int>("phone.scrollWidth"), phone_width);
  EXPECT_LE(seen.get<int>("phone.bodyScrollWidth"), phone_width);
  EXPECT_GE(seen.get<double>("phone.width"), 0.9 * phone_width);
  EXPECT_LE(seen.get<double>("phone.x") + seen.get<double>("phone.width"), phone_width);
  EXPECT_GE(seen.get<double>("phone.x"), 0.0);
  EXPECT_LT(seen.get<double>("phone.scale"), 1.0);
  EXPECT_NEAR(seen.get<double>("phone.height") / seen.get<double>("phone.width"), 400.0 / 640.0,
              0.01)
      << "the cells keep their shape";
  EXPECT_EQ(seen.get<std::string>("phone.keyBar"), "true");
  std::vector<std::string> key_names;
  for (const auto& key : seen.get_child("phone.keyNames")) key_names.push_back(key.second.data());
  EXPECT_EQ(key_names, (std::vector<std::string>{"up", "down", "enter", "backspace", "escape"}));
  EXPECT_LE(seen.get<double>("phone.keysBottom"), seen.get<double>("phone.innerHeight"));
  EXPECT_NE(seen.get<std::string>("phoneFocus").find("xterm-helper-textarea"), std::string::npos);
  EXPECT_NE(seen.get<std::string>("phoneFocusAfterKeys").find("xterm-helper-textarea"),
            std::string::npos);
  EXPECT_GE(seen.get<int>("phoneBells"), 1);
  // Turned on its side: still no overflow, now as high as the window allows.
  EXPECT_LE(seen.get<int>("phoneTurned.scrollWidth"), seen.get<int>("phoneTurned.innerWidth"));
  EXPECT_LE(seen.get<double>("phoneTurned.y") + seen.get<double>("phoneTurned.height"),
            seen.get<double>("phoneTurned.innerHeight"));
  EXPECT_LE(seen.get<double>("phoneTurned.keysBottom"),
            seen.get<double>("phoneTurned.innerHeight"));
  EXPECT_EQ(seen.get<int>("phoneNarrow.innerWidth"), 320);
  EXPECT_LE(seen.get<int>("phoneNarrow.scrollWidth"), 320);
  EXPECT_GE(seen.get<double>("phoneNarrow.width"), 0.9 * 320);
  // The wall page on the phone: no horizontal overflow, the phone's line at its foot.
  EXPECT_LE(seen.get<int>("phoneWall.scrollWidth"), seen.get<int>("phoneWall.innerWidth"));
  std::vector<std::string> phone_wall;
  for (const auto& row : seen.get_child("phoneWall.lines")) phone_wall.push_back(row.second.data());
  ASSERT_EQ(phone_wall.size(), 10u);
  EXPECT_EQ(phone_wall[9], phone_line);
  EXPECT_EQ(phone_wall[8], line);
  EXPECT_GE(seen.get<double>("phoneWall.fontSize"), 10.0) << "small, but still to be read";

  // The menu in the screenshot: item 1 white on blue, the others light grey on black, and the
  // wall in light cyan.
  Picture picture;
  ASSERT_TRUE(load_png(program.dir + "/menu.png", picture));
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 400);
  CellShares item_1 = shares(picture, 33, 17, 16, pc_blue, pc_white);
  EXPECT_GT(item_1.background, 0.6);
  EXPECT_GT(item_1.text, 0.05);
  for (int row : {18, 19}) {
    CellShares other = shares(picture, 33, row, 16, pc_black, pc_light_grey);
    EXPECT_GT(other.background, 0.6) << "row " << row;
    EXPECT_GT(other.text, 0.03) << "row " << row;
    EXPECT_EQ(shares(picture, 33, row, 16, pc_blue, pc_white).background, 0.0) << "row " << row;
  }
  CellShares newest = shares(picture, 1, 13, 80, pc_black, pc_light_cyan);
  EXPECT_GT(newest.text, 0.005);
  EXPECT_GT(newest.background, 0.8);
}

}  // namespace
