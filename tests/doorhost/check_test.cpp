// `doorhost check` as the sysop runs it: a good set-up gives one "all good" line and exit 0; each
// broken one names every problem with its file, line and key, exits 1, and leaves every file
// as it found it, the wall's record too (damaged, lacking lines, or a link).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "doorhost/wall/wall_record.h"
#include "tests/doorhost/program_run.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using Result = program_run::Result;

Result run_check(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "check");
  return program_run::run(DOORHOST_PATH, arguments);
}

// Every entry of a directory with the content of its files.
std::string snapshot(const std::string& dir) {
  struct stat dir_info {};
  if (stat(dir.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode)) return "";
  std::string all;
  for (const std::string& name : temp_dir::names(dir)) {
    struct stat info {};
    lstat((dir + "/" + name).c_str(), &info);
    all += name + (S_ISREG(info.st_mode) ? "=" + temp_dir::read_file(dir + "/" + name) : "") + "\n";
  }
  return all;
}

std::string ten(const std::string& third) {
  std::string wall = "one\r\ntwo\r\n" + third + "\r\n";
  for (int n = 4; n <= 10; ++n) wall += "line " + std::to_string(n) + "\r\n";
  return wall;
}

struct CheckSetup {
  std::string dir, data, wall, settings;
  std::vector<std::string> more;  // arguments that name files the case made
};

// An InterBBS link to a *.MSG area below the case's directory, the area made empty.
void write_link(CheckSetup& s, const std::string& format_line) {
  mkdir((s.dir + "/area").c_str(), 0700);
  temp_dir::write_file(s.dir + "/link.ini",
                       "area = area\n" + format_line + "address = 99:1/1\nbbs = Check Board\n");
  s.more = {"--interbbs", s.dir + "/link.ini"};
}

// The record beside the wall with `lines`, each as a caller's line; closed whole.
void write_record(const CheckSetup& s, const std::vector<std::string>& lines) {
  char error[1024];
  std::string path = s.data + "/ZVK!LINE.DB";
  ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
  for (const std::string& text : lines) {
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
    line.added = line.written = 1'700'000'000;
    ASSERT_TRUE(wall_record::add(line, error, sizeof error)) << error;
  }
  wall_record::close();
}

std::vector<std::string> ten_lines(const std::string& third) {
  std::vector<std::string> lines = {"one", "two", third};
  for (int n = 4; n <= 10; ++n) lines.push_back("line " + std::to_string(n));
  return lines;
}

struct Case {
  const char* name;
  std::function<void(CheckSetup&)> prepare;  // writes the files; may point `settings` elsewhere
  std::vector<std::string> extra;            // arguments besides --settings and --data-dir
  std::vector<std::string> expected;  // a part of each problem line, in order; {} for all good
};

std::vector<Case> cases() {
  return {
      {"the sample settings and a missing wall", [](CheckSetup&) {}, {}, {}},
      {"the sample settings and a wall of ten plain lines",
       [](CheckSetup& s) { temp_dir::write_file(s.wall, ten("three \xfe\xb0 cp437")); },
       {},
       {}},
      {"bad values, a hand-edited wall and a missing plug-in",
       [](CheckSetup& s) {
         s.settings = s.dir + "/bad.ini";
         temp_dir::write_file(s.settings, "x = abc\ny = 4\nc = 99\nl = 20\n");
         temp_dir::write_file(s.wall, ten("col\x1b[31mour") + "eleven\r\n");
       },
       {"--door", "/nowhere/ZVK!LINE.PEX"},
       {"bad.ini, line 1, key x: \"abc\" is not a number",
        "bad.ini, line 3, key c: 99 is no PC colour", "bad.ini, key m_x: missing",
        "ZVK!LINE.DAT, line 3: 1 control byte (\\x1B), left by a hand edit",
        "ZVK!LINE.DAT: 11 lines; the door reads the first 10",
        "door plug-in not found: /nowhere/ZVK!LINE.PEX"}},
      {"a key given twice",
       [](CheckSetup& s) {
         s.settings = s.dir + "/twice.ini";
         temp_dir::write_file(s.settings, temp_dir::read_file(SAMPLE_SETTINGS) + "c = 4\n");
       },
       {},
       {"twice.ini, line 35, key c: given again; line 14 gives it first"}},
      {"a settings line the reader refuses; the wall is still looked at",
       [](CheckSetup& s) {
         s.settings = s.dir + "/broken.ini";
         temp_dir::write_file(s.settings, "x = 6\nno equals sign\n");
         temp_dir::write_file(s.wall, ten("a Ctrl-Z \x1a here"));
       },
       {},
       {"broken.ini, line 2: expected `key = value`", "ZVK!LINE.DAT, line 3: a Ctrl-Z (\\x1A)"}},
      {"a line longer than the sample's line length",
       [](CheckSetup& s) { temp_dir::write_file(s.wall, ten(std::string(75, 'w'))); },
       {},
       {"ZVK!LINE.DAT, line 3: 75 characters, more than the line length l = 70"}},
      {"the wall a symbolic link",
       [](CheckSetup& s) { symlink((s.dir + "/elsewhere").c_str(), s.wall.c_str()); },
       {},
       {"ZVK!LINE.DAT: it is a symbolic link"}},
      {"the wall a directory",
       [](CheckSetup& s) { mkdir(s.wall.c_str(), 0700); },
       {},
       {"ZVK!LINE.DAT: it is not a regular file"}},
      {"the data directory a file",
       [](CheckSetup& s) {
         temp_dir::remove(s.data);
         temp_dir::write_file(s.data, "x");
       },
       {},
       {"data directory", "it is not a directory"}},
      {"a record that holds every line of the wall",
       [](CheckSetup& s) {
         temp_dir::write_file(s.wall, ten("three"));
         write_record(s, ten_lines("three"));
       },
       {},
       {}},
      {"a record that lacks two lines of the wall",
       [](CheckSetup& s) {
         temp_dir::write_file(s.wall, ten("three"));
         std::vector<std::string> lines = ten_lines("three");
         lines.erase(lines.begin() + 6);
         lines.erase(lines.begin() + 2);
         write_record(s, lines);
       },
       {},
       {"ZVK!LINE.DB: wall lines 3, 7 are not in it (stored while it could not be written)"}},
      {"a damaged record",
       [](CheckSetup& s) {
         temp_dir::write_file(s.wall, ten("three"));
         write_record(s, ten_lines("three"));
         std::string path = s.data + "/ZVK!LINE.DB";
         std::string bytes = temp_dir::read_file(path);
         for (size_t at = 8192 - 3000; at < 8192 && at < bytes.size(); ++at)
           bytes[at] = static_cast<char>((at * 7919) >> 3);
         temp_dir::write_file(path, bytes);
       },
       {},
       {"ZVK!LINE.DB: it is damaged: ", "the next visit (or doorhost wall) moves it aside"}},
      {"the record a symbolic link",
       [](CheckSetup& s) {
         temp_dir::write_file(s.dir + "/elsewhere.db", "the sysop's own");
         symlink((s.dir + "/elsewhere.db").c_str(), (s.data + "/ZVK!LINE.DB").c_str());
       },
       {},
       {"ZVK!LINE.DB: it is a symbolic link"}},
      {"an InterBBS link to an empty area",
       [](CheckSetup& s) { write_link(s, "format = msg\n"); },
       {},
       {}},
      {"an InterBBS link without its format",
       [](CheckSetup& s) { write_link(s, ""); },
       {},
       {"link.ini: the key `format` is missing"}},
      {"an InterBBS area holding a message cut short long ago",
       [](CheckSetup& s) {
         write_link(s, "format = msg\n");
         std::string cut = s.dir + "/area/5.msg";
         temp_dir::write_file(cut, "junk");
         timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
         utimensat(AT_FDCWD, cut.c_str(), old, 0);
       },
       {},
       {"5.msg: 4 bytes, shorter than the 190-byte header"}},
      {"a JAM area whose after-post is crashmail's scan",
       [](CheckSetup& s) {
         write_link(s, "format = jam\nafter-post = crashmail SETTINGS /etc/cm.prefs SCAN\n");
       },
       {},
       {"link.ini: a JAM area with crashmail's SCAN as after-post: crashmail cannot export JAM",
        "write `export = packets`"}},
      {"a JAM area with its own packets",
       [](CheckSetup& s) {
         write_link(s, "format = jam\nexport = packets\nuplinks = 99:1/2\noutbound = out\n");
         mkdir((s.dir + "/out").c_str(), 0700);
       },
       {},
       {}},
      {"own packets into an outbound that is not there",
       [](CheckSetup& s) {
         write_link(s, "format = jam\nexport = packets\nuplinks = 99:1/2\noutbound = out\n");
       },
       {},
       {"link.ini: the outbound is not there, or not a folder"}},
      {"posts waiting in the queue",
       [](CheckSetup& s) {
         write_link(s, "format = msg\n");
         temp_dir::write_file(s.dir + "/area/.zvkline-queue", std::string(600, 'q'));
       },
       {},
       {"link.ini: posts wait in the queue beside the area; `doorhost interbbs send"}},
  };
}

TEST(DoorhostCheck, NamesEveryProblemAndChangesNothing) {
  for (const Case& row : cases()) {
    SCOPED_TRACE(row.name);
    CheckSetup s;
    s.dir = temp_dir::make();
    s.data = s.dir + "/data";
    mkdir(s.data.c_str(), 0700);
    s.wall = s.data + "/ZVK!LINE.DAT";
    s.settings = SAMPLE_SETTINGS;
    row.prepare(s);
    // A temporary file a killed visit left: a visit would remove it, a check must not.
    struct stat info {};
    if (stat(s.data.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      temp_dir::write_file(s.data + "/ZVK!LINE.DAT.4000000-1.tmp", "half");
    std::string before = snapshot(s.dir) + snapshot(s.data);
    std::vector<std::string> arguments = {"--settings", s.settings, "--data-dir", s.data};
    arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
    arguments.insert(arguments.end(), s.more.begin(), s.more.end());
    Result got = run_check(arguments);
    if (row.expected.empty()) {
      EXPECT_EQ(got.status, 0) << got.out;
      EXPECT_EQ(got.out.rfind("all good: settings " + s.settings, 0), 0u) << got.out;
      EXPECT_EQ(got.out.find('\n'), got.out.size() - 1) << "one line: " << got.out;
    } else {
      EXPECT_EQ(got.status, 1) << got.out;
      size_t at = 0;
      for (const std::string& part : row.expected) {
        size_t found = got.out.find(part, at);
        EXPECT_NE(found, std::string::npos) << "wanted: " << part << "\ngot: " << got.out;
        if (found != std::string::npos) at = found;
      }
      EXPECT_EQ(got.out.find("all good"), std::string::npos) << got.out;
      EXPECT_NE(got.out.find(" found\n"), std::string::npos) << got.out;
    }
    EXPECT_EQ(snapshot(s.dir) + snapshot(s.data), before) << "the check changed a file";
    temp_dir::remove(s.dir);
  }
}

TEST(DoorhostCheck, TakesOnlyItsOwnOptions) {
  Result got = run_check({"--listen", "127.0.0.1:1"});
  EXPECT_EQ(got.status, 2);
  EXPECT_NE(got.out.find("--listen means nothing to doorhost check"), std::string::npos) << got.out;
}

}  // namespace
