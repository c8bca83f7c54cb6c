// The wall's public view: the file read as the door reads it, code page 437 turned into UTF-8
// and escaped for HTML and JSON, the colour and layout from the settings, change detection;
// and the code page 437 tables of the page script and of the web font against iconv.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "doorhost/wall/wall_record.h"
#include "doorhost/web/web_assets.h"
#include "doorhost/web/web_wall.h"
#include "tests/doorhost/temp_dir.h"

namespace {

struct WallDir {
  std::string dir = temp_dir::make();
  std::string settings = dir + "/zvkline.ini";
  WallDir(const std::string& settings_text) {
    temp_dir::write_file(settings, settings_text);
    web_wall::reset(dir.c_str(), settings.c_str());
  }
  ~WallDir() { temp_dir::remove(dir); }
  void wall(const std::string& bytes) const { temp_dir::write_file(dir + "/ZVK!LINE.DAT", bytes); }
};

std::string utf8_of(uint8_t byte) {
  iconv_t convert = iconv_open("UTF-8", "CP437");
  char in_byte = static_cast<char>(byte);
  char* in = &in_byte;
  size_t in_left = 1;
  char out[8] = {};
  char* at = out;
  size_t out_left = sizeof out;
  iconv(convert, &in, &in_left, &at, &out_left);
  iconv_close(convert);
  return std::string(out, sizeof out - out_left);
}

TEST(WallView, ReadsTheFileAsTheDoorDoes) {
  WallDir dir("c = 12\nl = 10\ncenter = 0\n");
  dir.wall("short\r\nexactly10!\r\nmuch longer than ten\r\nnext\r\n\r\nlone\rcr\r\nlf only\nlast");
  ASSERT_TRUE(web_wall::refresh());
  const char* expected[web_wall::line_count] = {"short",    "exactly10!", "much longe", "next", "",
                                                "lone\rcr", "lf only",    "last",       "",     ""};
  for (int i = 0; i < web_wall::line_count; ++i) {
    EXPECT_STREQ(web_wall::wall.lines[i], expected[i]) << "line " << i + 1;
  }
  EXPECT_EQ(web_wall::wall.colour, 12);
  EXPECT_EQ(web_wall::wall.width, 10);
  EXPECT_TRUE(web_wall::wall.centred);  // any value, even 0, centres, as in the door
  EXPECT_TRUE(web_wall::wall.present);
}

TEST(WallView, WhatTheRecordKnowsShowsUnderEachLineAndInTheFeed) {
  WallDir dir("c = 7\nl = 79\n");
  std::string record = dir.dir + "/ZVK!LINE.DB";
  char error[1024];
  ASSERT_TRUE(wall_record::open(record.c_str(), error, sizeof error)) << error;
  struct Kept {
    const char* text;
    const char* author;
    const char* source;
    bool remote;
  };
  const Kept kept[] = {
      {"from here", "Sysop", "", false},
      {"a <b> & \x94", "Bob <3", "Board \"X\"", true},
  };
  long long ids[2];
  for (int i = 0; i < 2; ++i) {
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "%s", kept[i].text);
    std::snprintf(line.author, sizeof line.author, "%s", kept[i].author);
    std::snprintf(line.source, sizeof line.source, "%s", kept[i].source);
    line.remote = kept[i].remote;
    line.added = line.written = 1'766'620'800 + i;  // 2025-12-25T00:00:00Z and a second
    ASSERT_TRUE(wall_record::add(line, error, sizeof error)) << error;
    ids[i] = line.id;
  }
  wall_record::close();
  dir.wall("older than the record\r\nfrom here\r\na <b> & \x94\r\n");
  ASSERT_TRUE(web_wall::refresh());
  std::string json;
  web_wall::render_json(json);
  EXPECT_NE(json.find("\"about\":[null,{\"author\":\"Sysop\",\"source\":\"\",\"time\":"
                      "\"2025-12-25T00:00:00Z\",\"remote\":false},{\"author\":\"Bob \\u003c3\","
                      "\"source\":\"Board \\\"X\\\"\",\"time\":\"2025-12-25T00:00:01Z\","
                      "\"remote\":true},null,"),
            std::string::npos)
      << json;
  std::string page;
  web_wall::render_page(page);
  EXPECT_NE(page.find("<div class=\"about\">Bob &lt;3 @ Board &quot;X&quot; <time datetime=\""
                      "2025-12-25T00:00:01Z\">2025-12-25 00:00 UTC</time></div>"),
            std::string::npos)
      << page;
  std::string feed;
  web_wall::render_atom(feed);
  EXPECT_NE(feed.find("<title>a &lt;b&gt; &amp; \u00f6</title>"), std::string::npos) << feed;
  EXPECT_LT(feed.find("wall/line/" + std::to_string(ids[1])),
            feed.find("wall/line/" + std::to_string(ids[0])))
      << "the newest first: " << feed;
  // A change of the record alone (the line taken out of its view) shows at the next look.
  ASSERT_TRUE(wall_record::hide(ids[1], error, sizeof error)) << error;
  ASSERT_TRUE(web_wall::refresh());
  EXPECT_FALSE(web_wall::wall.about[2].known);
  EXPECT_TRUE(web_wall::wall.about[1].known);
  EXPECT_EQ(web_wall::wall.feed_count, 1);
  wall_record::close();
}

// A visit moves a damaged record aside and puts a new one in its place: the view follows it.
// The lines it took in from the wall are known by their text only: no author under them, and
// no entry in the feed, since they are no news.
TEST(WallView, ARecordMadeAgainIsFollowedAndItsRecoveredLinesAreNoNews) {
  WallDir dir("c = 7\nl = 79\n");
  std::string record = dir.dir + "/ZVK!LINE.DB";
  std::string made_again = dir.dir + "/made-again.db";
  char error[1024];
  auto write_record = [&](const std::string& path, bool recovered, const char* newer) {
    ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "kept line");
    std::snprintf(line.author, sizeof line.author, "%s", recovered ? "" : "Sysop");
    line.recovered = recovered;
    line.added = line.written = 1'766'620'800;
    ASSERT_TRUE(wall_record::add(line, error, sizeof error)) << error;
    if (newer != nullptr) {
      line = wall_record::Line{};
      std::snprintf(line.text, sizeof line.text, "%s", newer);
      std::snprintf(line.author, sizeof line.author, "Caller");
      ASSERT_TRUE(wall_record::add(line, error, sizeof error)) << error;
    }
    wall_record::close();
  };
  write_record(made_again, true, "new line");
  write_record(record, false, nullptr);
  dir.wall("kept line\r\n");
  ASSERT_TRUE(web_wall::refresh());
  EXPECT_TRUE(web_wall::wall.about[0].known);
  EXPECT_STREQ(web_wall::wall.about[0].author, "Sysop");
  // As the visit that mends it does: the old one aside, the new one renamed into its place.
  ASSERT_EQ(rename(record.c_str(), (record + ".damaged-20270101-000000").c_str()), 0);
  ASSERT_EQ(rename(made_again.c_str(), record.c_str()), 0);
  dir.wall("kept line\r\nnew line\r\n");
  ASSERT_TRUE(web_wall::refresh());
  EXPECT_FALSE(web_wall::wall.about[0].known) << "recovered: nothing known but its text";
  EXPECT_TRUE(web_wall::wall.about[1].known);
  EXPECT_STREQ(web_wall::wall.about[1].author, "Caller");
  EXPECT_EQ(web_wall::wall.feed_count, 1);
  std::string feed;
  web_wall::render_atom(feed);
  EXPECT_NE(feed.find("<title>new line</title>"), std::string::npos) << feed;
  EXPECT_EQ(feed.find("kept line"), std::string::npos) << feed;
  wall_record::close();
}

// NUL is dropped and does not count toward the line length, Ctrl-Z ends the file: as the door
// reads it in DOS text mode.
TEST(WallView, NulAndCtrlZAreReadAsTheDoorReadsThem) {
  WallDir dir("l = 4\n");
  dir.wall(std::string("a\0b\0cde\r\n\0\0\r\nthird\r\nfo\x1aur\r\nfifth\r\n", 35));
  ASSERT_TRUE(web_wall::refresh());
  const char* expected[web_wall::line_count] = {"abcd", "", "thir", "fo", "", "", "", "", "", ""};
  for (int i = 0; i < web_wall::line_count; ++i) {
    EXPECT_STREQ(web_wall::wall.lines[i], expected[i]) << "line " << i + 1;
  }
}

// A wall file replaced by what is no wall: nothing of a link's target shows, a FIFO does not
// block the reader, and the wall counts as unavailable until a real file is back.
TEST(WallView, WhatIsNoRegularFileIsUnavailableAndShowsNothing) {
  WallDir dir("l = 79\n");
  const std::string wall = dir.dir + "/ZVK!LINE.DAT";
  const std::string secret = dir.dir + "/secret.txt";
  temp_dir::write_file(secret, "SECRET first line\r\n");
  struct Case {
    const char* name;
    void (*make)(const std::string& wall, const std::string& secret);
  };
  const Case cases[] = {
      {"symbolic link", [](const std::string& w,
                           const std::string& t) { ASSERT_EQ(symlink(t.c_str(), w.c_str()), 0); }},
      {"FIFO",
       [](const std::string& w, const std::string&) { ASSERT_EQ(mkfifo(w.c_str(), 0600), 0); }},
      {"directory",
       [](const std::string& w, const std::string&) { ASSERT_EQ(mkdir(w.c_str(), 0700), 0); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    dir.wall("a good line\r\n");
    ASSERT_TRUE(web_wall::refresh());
    ASSERT_FALSE(web_wall::wall.unavailable);
    std::filesystem::remove(wall);
    row.make(wall, secret);
    EXPECT_TRUE(web_wall::refresh());
    EXPECT_TRUE(web_wall::wall.unavailable);
    EXPECT_NE(web_wall::wall.reason[0], '\0');
    std::string json;
    web_wall::render_json(json);
    EXPECT_EQ(json.find("SECRET"), std::string::npos) << json;
    EXPECT_EQ(json.find("a good line"), std::string::npos) << json;
    std::filesystem::remove(wall);
  }
}

TEST(WallView, SettingsOutsideTheirRangesFallBack) {
  struct Case {
    const char* settings;
    int colour;
    int width;
    bool centred;
  };
  const Case cases[] = {
      {"c = 15\nl = 79\n", 15, 79, false},    {"c = 16\nl = 200\n", 7, 79, false},
      {"c = -1\nl = -5\n", 7, 0, false},      {"c = abc\ncenter =\n", 0, 0, false},
      {"center = no\nl = 40\n", 7, 40, true}, {"", 7, 0, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.settings);
    WallDir dir(row.settings);
    web_wall::refresh();
    EXPECT_EQ(web_wall::wall.colour, row.colour);
    EXPECT_EQ(web_wall::wall.width, row.width);
    EXPECT_EQ(web_wall::wall.centred, row.centred);
  }
}

TEST(WallView, RendersEscapedUtf8InTheWallColour) {
  WallDir dir("c = 11\nl = 79\n");
  dir.wall(std::string("<b>&\"'\r\n\x01\xb0\xdb\x1b[2J\x7f\r\n\\q\r\n", 22));
  ASSERT_TRUE(web_wall::refresh());
  std::string json;
  web_wall::render_json(json);
  EXPECT_EQ(json.rfind("{\"lines\":[\"\\u003cb>&\\\"'\",\"☺░█←[2J⌂\",\"\\\\q\",\"\",", 0), 0u)
      << json;
  EXPECT_NE(json.find("\"colour\":\"#55ffff\""), std::string::npos);
  EXPECT_NE(json.find("\"changed\":\"20"), std::string::npos);
  std::string page;
  web_wall::render_page(page);
  EXPECT_NE(page.find("<div class=\"line\">&lt;b&gt;&amp;&quot;&#39;</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"line\">☺░█←[2J⌂</div>"), std::string::npos);
  EXPECT_NE(page.find("color:#55ffff"), std::string::npos);
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  std::string event;
  web_wall::render_event(event);
  EXPECT_EQ(event, "event: wall\ndata: " + json + "\n\n");
}

TEST(WallView, NoticesChangesOnlyWhenTheyHappen) {
  WallDir dir("c = 11\nl = 70\n");
  std::string json;
  EXPECT_TRUE(web_wall::refresh());  // the first look
  web_wall::render_json(json);
  EXPECT_NE(json.find("\"changed\":null"), std::string::npos);
  EXPECT_FALSE(web_wall::wall.present);
  EXPECT_FALSE(web_wall::refresh());
  uint64_t version = web_wall::wall.version;
  dir.wall("one\r\n");
  EXPECT_TRUE(web_wall::refresh());
  EXPECT_EQ(web_wall::wall.version, version + 1);
  EXPECT_STREQ(web_wall::wall.lines[0], "one");
  EXPECT_FALSE(web_wall::refresh());
  temp_dir::write_file(dir.settings, "c = 4\nl = 70\n");
  EXPECT_TRUE(web_wall::refresh());
  EXPECT_EQ(web_wall::wall.colour, 4);
}

// The page carries the exact time for its script and the time in UTC for a reader without one.
TEST(WallView, ThePageGivesTheTimeOfTheLastChange) {
  WallDir dir("c = 11\nl = 70\n");
  std::string page;
  web_wall::refresh();
  web_wall::render_page(page);
  EXPECT_NE(page.find("<time id=\"changed\">none yet</time> <span id=\"age\"></span>"),
            std::string::npos)
      << page;
  dir.wall("one\r\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1798191000, 250000000}};  // 2026-12-25 09:30:00.25
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.dir + "/ZVK!LINE.DAT").c_str(), times, 0), 0);
  ASSERT_TRUE(web_wall::refresh());
  page.clear();
  web_wall::render_page(page);
  EXPECT_NE(page.find("<time id=\"changed\" datetime=\"2026-12-25T09:30:00.250Z\">2026-12-25 "
                      "09:30 UTC</time> <span id=\"age\"></span>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<link rel=\"icon\" href=\"favicon.svg\""), std::string::npos);
}

TEST(WallView, PageScriptAndFontCoverCodePage437) {
  web_wall::reset("/nonexistent", "/nonexistent");
  // The page script turns bytes 128-255 into Unicode with one string literal.
  const web_assets::Asset* script = web_assets::find("/terminal.js");
  ASSERT_NE(script, nullptr);
  std::string text(reinterpret_cast<const char*>(script->data), script->size);
  size_t start = text.find("const HIGH =");
  ASSERT_NE(start, std::string::npos);
  std::string table;
  for (size_t at = text.find('\'', start); at != std::string::npos && at < text.find(';', start);
       at = text.find('\'', at + 1)) {
    size_t end = text.find('\'', at + 1);
    table += text.substr(at + 1, end - at - 1);
    at = end;
  }
  size_t escape = table.find("\\u00a0");
  ASSERT_NE(escape, std::string::npos);
  table.replace(escape, 6, "\xc2\xa0");
  std::string expected;
  for (int byte = 128; byte < 256; ++byte) expected += utf8_of(static_cast<uint8_t>(byte));
  EXPECT_EQ(table, expected);

  // The font is cut down to the glyph sheet, which shows every byte as the PC does.
  std::string sheet = temp_dir::read_file(WEB_SOURCE_DIR "/cp437_glyphs.txt");
  std::string wanted;
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      int byte = row * 16 + column;
      std::string html;
      char one[2] = {static_cast<char>(byte), 0};
      if (byte == 0) {
        wanted += ' ';
        continue;
      }
      web_wall::append_html(html, one);
      wanted += byte >= 32 && byte < 127 ? std::string(1, static_cast<char>(byte)) : html;
      if (byte >= 128) {
        EXPECT_EQ(html, utf8_of(static_cast<uint8_t>(byte))) << byte;
      }
    }
    wanted += '\n';
  }
  EXPECT_EQ(sheet, wanted);
}

}  // namespace
