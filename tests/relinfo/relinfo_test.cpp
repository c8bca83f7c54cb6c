// relinfo as a user starts it: options and their errors, outputs that cannot be written,
// --export, and headless runs with the frame log, PNG frames, WAV and the final page.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "run_helpers.h"
#include "viewer/data/blocks.h"

namespace relinfo_test {
namespace {

// A folder for one test, removed with everything in it at the end.
struct TempFolder {
  std::string path;
  explicit TempFolder(const std::string& name) : path(TempPath(name)) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

// A tiny file system that fills up after a few kilobytes, mounted while it lives; only root
// may mount, so elsewhere it is not there.
struct FullDisk {
  std::string path;
  bool mounted = false;
  explicit FullDisk(const std::string& at) : path(at) {
    std::filesystem::create_directories(path);
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, "size=8k") == 0;
  }
  ~FullDisk() {
    if (mounted) umount2(path.c_str(), MNT_DETACH);
    std::filesystem::remove(path);
  }
};

// Every file and folder under `dir` with the contents of the regular files.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string().substr(dir.size());
    files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "<not a file>";
  }
  return files;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// What a disk that filled up during a run holds: no empty file, and WAV headers that count the
// samples the file holds.
void ExpectHonestLeftovers(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string bytes = ReadFile(entry.path().string());
    EXPECT_FALSE(bytes.empty()) << entry.path() << " was left empty";
    if (entry.path().extension() != ".wav") continue;
    ASSERT_GE(bytes.size(), 44u) << entry.path();
    auto le32 = [&](size_t at) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
      return static_cast<size_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
    };
    EXPECT_EQ(le32(4), bytes.size() - 8) << entry.path();
    EXPECT_EQ(le32(40), bytes.size() - 44) << entry.path();
    EXPECT_EQ(le32(40) % 4, 0u) << "whole stereo frames";
  }
}

TEST(Relinfo, BadArgumentsAndFailedOutputsEndWithOneClearMessage) {
  // {dir}: a folder whose files must stay exactly as they are; {full}: a disk that fills up.
  TempFolder folder("relinfo_outputs_" + std::to_string(getpid()));
  const std::string dir = folder.path;
  const std::string keep[][2] = {{"/file.txt", "a file, not a folder"},
                                 {"/keep.wav", "an older recording"},
                                 {"/keep.log", "an older frame log"}};
  for (const auto& [name, text] : keep) std::ofstream(dir + name) << text;
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // Key scripts of the longest length allowed, inline or in a file, and one byte longer.
  const std::string longest = "Esc" + std::string(262143 - 3, ' ');
  std::ofstream(dir + "/longest.keys") << longest;
  std::ofstream(dir + "/over.keys") << longest << ' ';
  std::string frames_1025 = "1";
  for (int n = 2; n <= 1025; ++n) frames_1025 += "," + std::to_string(n);
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int code = 2;
    std::vector<std::string> env = {};
  };
  const Case cases[] = {
      {{"--frontend", "headless", "--keys", "Down Sideways"}, "\"Sideways\""},
      {{"--frontend", "vga"}, "unknown frontend"},
      {{"--frontend", "headless", "--png-dir", "/tmp", "--png-frames", "every:0"},
       "bad frame list"},
      {{"--frontend", "headless", "--png-frames", "all"}, "go together"},
      {{"--scale", "0"}, "--scale"},
      {{"--bogus"}, "unknown option"},
      {{"--wav"}, "needs a value"},
      {{"--frontend", "headless", "--opl", "woody"}, "unknown OPL emulator \"woody\""},
      {{"--frontend", "headless", "--opl"}, "--opl needs a value"},
      {{"--frontend", "headless", "--keys", "@/nonexistent/keys.txt"}, "cannot read key script"},
      {{}, "--frontend headless"},  // no display: says how to run headless
      {{"--fullscreen=no"}, "--fullscreen takes no value"},
      {{"--frontend", "headless", "--keys", "Down \x1b[B"}, "\"\\x1b[B\""},
      {{"--frontend", "headless", "--keys", "@{dir}/fifo"}, "not a regular file"},
      {{"--frontend", "headless", "--keys", "@{dir}/over.keys"}, "at most 262143 bytes"},
      {{"--frontend", "headless", "--png-dir", "{dir}", "--png-frames", frames_1025},
       "at most 1024"},
      {{"--frontend", "sdl", "--frame-log", "{dir}/new.log"}, "no display"},
      {{"--frontend", "sdl"}, "no display", 2, {"DISPLAY=:31998", "SDL_VIDEODRIVER=offscreen"}},
      {{"--frontend", "headless", "--png-dir", "{dir}/file.txt", "--png-frames", "1", "--frame-log",
        "{dir}/new.log", "--wav", "{dir}/keep.wav"},
       "{dir}/file.txt is not a folder",
       1},
      {{"--frontend", "headless", "--frame-log", "{dir}/missing/frames.log", "--wav",
        "{dir}/new.wav"},
       "frame log {dir}/missing/frames.log",
       1},
      {{"--frontend", "headless", "--png-dir", "{dir}/new", "--png-frames", "1", "--frame-log",
        "{dir}/keep.log", "--wav", "{dir}"},
       "WAV file {dir}: Is a directory",
       1},
      {{"--frontend", "headless", "--frame-log", "{dir}/new.log", "--wav", "{dir}/fifo"},
       "WAV file {dir}/fifo",
       1},
      {{"--frontend", "headless", "--frame-log", "/dev/full"}, "frame log /dev/full: No space", 1},
      {{"--frontend", "headless", "--wav", "/dev/full"}, "WAV file /dev/full: No space", 1},
      {{"--frontend", "headless", "--png-dir", "{full}", "--png-frames", "all"},
       "PNG frame {full}/frame-",
       1},
      {{"--frontend", "headless", "--wav", "{full}/music.wav"},
       "WAV file {full}/music.wav: No space",
       1},
      {{"--frontend", "headless", "--frame-log", "{full}/frames.log"},
       "frame log {full}/frames.log: No space",
       1},
  };
  const std::map<std::string, std::string> before = Snapshot(dir);
  int skipped = 0;
  for (const Case& c : cases) {
    std::unique_ptr<FullDisk> full;
    const bool on_full_disk = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a.find("{full}") != std::string::npos;
    });
    if (on_full_disk) {
      full = std::make_unique<FullDisk>(dir + "-full");
      if (!full->mounted) {
        ++skipped;
        continue;
      }
    }
    auto place = [&](const std::string& text) {
      return Replace(Replace(text, "{dir}", dir), "{full}", full ? full->path : "");
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(place(a));
    const std::string message = place(c.message);
    SCOPED_TRACE(message);
    RunResult r = RunRelinfo(args, c.env);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    size_t lines = r.err.rfind("relinfo:", 0) == 0;
    for (size_t at = r.err.find("\nrelinfo:"); at != std::string::npos;
         at = r.err.find("\nrelinfo:", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << "one message: " << r.err;
    EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(), [](char ch) {
      return ch != '\n' && static_cast<unsigned char>(ch) < 0x20;
    })) << "no control bytes on the terminal";
    EXPECT_EQ(Snapshot(dir), before) << "files were made, changed or removed";
    if (full) ExpectHonestLeftovers(full->path);
  }
  if (skipped)
    std::printf("[   NOTE   ] %d full-disk cases skipped: cannot mount a tmpfs\n", skipped);
  RunResult longest_file =
      RunRelinfo({"--frontend", "headless", "--keys", "@" + dir + "/longest.keys"});
  EXPECT_EQ(longest_file.code, 0) << longest_file.err;
  RunResult no_server = RunRelinfo({}, {"DISPLAY=:31999"});
  EXPECT_EQ(no_server.code, 2) << "a display nobody answers on is no display";
  EXPECT_NE(no_server.err.find("--frontend headless"), std::string::npos) << no_server.err;
  RunResult help = RunRelinfo({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--png-frames"), std::string::npos);
  RunResult version = RunRelinfo({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("relinfo 1.", 0), 0u) << version.out;
  EXPECT_EQ(version.out.back(), '\n');
  EXPECT_EQ(RunRelinfo({"--version=1"}).code, 2) << "a flag takes no value";
}

TEST(Relinfo, ExportWritesTheFiveBlocks) {
  std::string dir = TempPath("relinfo_export_" + std::to_string(getpid()));
  RunResult r = RunRelinfo({"--export", dir});
  ASSERT_EQ(r.code, 0) << r.err;
  struct Block {
    const char* name;
    const uint8_t* data;
    size_t size;
  };
  const Block blocks[] = {{"font.f16", ViewerFont, sizeof ViewerFont},
                          {"music.hsc", MusicModule, sizeof MusicModule},
                          {"status.bin", StatusRow, sizeof StatusRow},
                          {"closing.bin", ClosingScreen, sizeof ClosingScreen},
                          {"document.bin", Document, sizeof Document}};
  for (const Block& b : blocks) {
    std::string bytes = ReadFile(dir + "/" + b.name);
    ASSERT_EQ(bytes.size(), b.size) << b.name;
    EXPECT_EQ(std::memcmp(bytes.data(), b.data, b.size), 0) << b.name;
  }
  EXPECT_EQ(ReadFile(dir + "/music.hsc").size(), 15411u);
  RunResult onto_file = RunRelinfo({"--export", dir + "/font.f16"});
  EXPECT_EQ(onto_file.code, 2);
  EXPECT_NE(onto_file.err.find("not a folder"), std::string::npos);
}

TEST(Relinfo, HeadlessRunWritesFrameLogPngAndWav) {
  std::string tag = std::to_string(getpid());
  std::string log = TempPath("relinfo_frames_" + tag + ".log"),
              wav = TempPath("relinfo_" + tag + ".wav");
  std::string png = TempPath("relinfo_png_" + tag);
  RunResult r =
      RunRelinfo({"--frontend", "headless", "--keys", "3200ms Down PgDn 300ms", "--frame-log", log,
                  "--wav", wav, "--png-dir", png, "--png-frames", "1,250"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "a headless run prints nothing unless asked";
  std::string header;
  std::vector<LogLine> frames = ParseLog(ReadFile(log), &header);
  EXPECT_EQ(header, "# frame t_us start preset split crc32");
  ASSERT_GT(frames.size(), 400u);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].number, i + 1);
    EXPECT_EQ(frames[i].crc.size(), 8u);
    if (i) {
      EXPECT_NEAR(static_cast<double>(frames[i].t_us - frames[i - 1].t_us), 14268.2, 1.0);
    }
  }
  EXPECT_EQ(frames[0].split, 1023u) << "the DOS screen before the viewer";
  // While browsing the split stands at 383; Down moves the start by 80 in steps of 4 lines.
  bool browsed = false;
  for (const LogLine& f : frames) browsed = browsed || (f.split == 383 && f.start == 160);
  EXPECT_TRUE(browsed);
  // The run ends with the bounce, its split lines one a frame, and then the settled screen: the
  // closing screen on the top line, no split.
  std::vector<unsigned> bounce = BounceSplits();
  ASSERT_EQ(bounce.size(), 95u);
  std::vector<unsigned> tail;
  for (size_t i = frames.size() - 161; i + 1 < frames.size(); ++i) tail.push_back(frames[i].split);
  std::vector<unsigned> last(tail.end() - 90, tail.end());
  std::vector<unsigned> expected(bounce.end() - 90, bounce.end());
  EXPECT_EQ(last, expected);
  const LogLine& settled = frames.back();
  const LogLine& before = frames[frames.size() - 2];
  EXPECT_EQ(before.start, 4096u);
  EXPECT_EQ(settled.start, 0u);
  EXPECT_EQ(settled.preset, 0u);
  EXPECT_GE(settled.split, 400u);
  EXPECT_NE(settled.crc, before.crc) << "the closing screen moved up to the top line";
  // PNG frames and the WAV.
  for (const char* name : {"/frame-000001.png", "/frame-000250.png"}) {
    std::string bytes = ReadFile(png + name);
    ASSERT_GT(bytes.size(), 33u) << name;
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    const uint8_t* ihdr = reinterpret_cast<const uint8_t*>(bytes.data()) + 16;
    EXPECT_EQ(ihdr[2] << 8 | ihdr[3], 720);
    EXPECT_EQ(ihdr[6] << 8 | ihdr[7], 400);
  }
  EXPECT_EQ(ReadFile(png + "/frame-000002.png"), "");
  std::string audio = ReadFile(wav);
  ASSERT_GT(audio.size(), 44u);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(audio.data());
  EXPECT_EQ(audio.substr(0, 4), "RIFF");
  EXPECT_EQ(h[22], 2) << "stereo";
  EXPECT_EQ(h[24] | h[25] << 8 | h[26] << 16, 49716);
  EXPECT_EQ(h[34], 16);
  EXPECT_EQ(static_cast<size_t>(h[40] | h[41] << 8 | h[42] << 16 | h[43] << 24), audio.size() - 44)
      << "the data size in the header";
  double seconds = static_cast<double>(audio.size() - 44) / (49716.0 * 4);
  EXPECT_NEAR(seconds, static_cast<double>(frames.back().t_us) / 1e6, 0.1);
  // The one line at the end tells the same: frames, where each output went, the WAV's length.
  char expected_end[1024];
  std::snprintf(expected_end, sizeof expected_end,
                "frame log %s (%zu lines), 2 PNG frames in %s, WAV %s (%.1f s)\n", log.c_str(),
                frames.size(), png.c_str(), wav.c_str(), seconds);
  std::string frames_said = "relinfo: " + std::to_string(frames.size()) + " frames in ";
  EXPECT_EQ(r.err.rfind(frames_said, 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  ASSERT_GE(r.err.size(), std::strlen(expected_end));
  EXPECT_EQ(r.err.substr(r.err.size() - std::strlen(expected_end)), expected_end);
  // The same run again gives the same frames: the headless clock is deterministic.
  RunResult again = RunRelinfo(
      {"--frontend", "headless", "--keys", "3200ms Down PgDn 300ms", "--frame-log", log});
  ASSERT_EQ(again.code, 0);
  EXPECT_NE(again.err.find("; frame log " + log + " ("), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("WAV"), std::string::npos) << "only the outputs asked for";
  std::vector<LogLine> frames2 = ParseLog(ReadFile(log), &header);
  ASSERT_EQ(frames2.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames2[i].crc, frames[i].crc) << i;
}

// Rows moved down and up while browsing (split 383), from the display starts of a frame log.
std::pair<int, int> RowsMoved(const std::vector<LogLine>& frames) {
  int down = 0, up = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].split != 383 || frames[i - 1].split != 383) continue;
    down += frames[i].start == frames[i - 1].start + 80;
    up += frames[i].start + 80 == frames[i - 1].start;
  }
  return {down, up};
}

TEST(Relinfo, EveryTapMovesOneRowHoweverShort) {
  struct Case {
    const char* keys;
    int down, up;
  };
  const Case cases[] = {
      {"3200ms KP2 600ms", 1, 0},
      {"3200ms KP2:0ms 600ms", 1, 0},
      {"3200ms Down:0ms 600ms", 1, 0},
      {"3200ms KP2:1ms 600ms", 1, 0},
      {"3200ms KP2:0ms 600ms KP8:0ms 600ms", 1, 1},
      {"3200ms KP2:0ms 600ms KP2:0ms 600ms Up:0ms 600ms", 2, 1},
  };
  const std::string log = TempPath("relinfo_taps_" + std::to_string(getpid()) + ".log");
  for (const Case& c : cases) {
    RunResult r = RunRelinfo({"--frontend", "headless", "--keys", c.keys, "--frame-log", log});
    ASSERT_EQ(r.code, 0) << c.keys << ": " << r.err;
    std::string header;
    EXPECT_EQ(RowsMoved(ParseLog(ReadFile(log), &header)), std::make_pair(c.down, c.up)) << c.keys;
  }
}

TEST(Relinfo, PrintScreenShowsTheFinalPageAboveTheCursor) {
  RunResult r =
      RunRelinfo({"--frontend", "headless", "--print-screen"}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  ASSERT_EQ(r.code, 0) << r.err;
  int lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 8) << "rows 0-7; the prompt goes on at row 9";
  EXPECT_NE(r.out.find("\x1b["), std::string::npos) << "colours as SGR";
  EXPECT_NE(r.out.find("\xe2\x96\x88"), std::string::npos) << "DBh as the full block in UTF-8";
  EXPECT_EQ(r.out.substr(r.out.size() - 5), "\x1b[0m\n");
}

}  // namespace
}  // namespace relinfo_test
