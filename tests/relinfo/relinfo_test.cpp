// relinfo as a user starts it: options and their errors, --export, and headless runs with
// the frame log, PNG frames, WAV and the final page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "run_helpers.h"
#include "viewer/data/blocks.h"

namespace relinfo_test {
namespace {

TEST(Relinfo, BadArgumentsEndWithAClearMessageAndCode2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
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
      {{"--frontend", "headless", "--keys", "@/nonexistent/keys.txt"}, "cannot read key script"},
      {{"--frontend", "headless", "--frame-log", "/nonexistent-folder/frames.log"},
       "cannot create frame log"},
      {{}, "--frontend headless"},  // no display: says how to run headless
  };
  for (const Case& c : cases) {
    RunResult r = RunRelinfo(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  RunResult no_server = RunRelinfo({}, {"DISPLAY=:31999"});
  EXPECT_EQ(no_server.code, 2) << "a display nobody answers on is no display";
  EXPECT_NE(no_server.err.find("--frontend headless"), std::string::npos) << no_server.err;
  RunResult help = RunRelinfo({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--png-frames"), std::string::npos);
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

struct LogLine {
  uint64_t number, t_us;
  unsigned start, preset, split;
  std::string crc;
};

std::vector<LogLine> ParseLog(const std::string& text, std::string* header) {
  std::istringstream in(text);
  std::getline(in, *header);
  std::vector<LogLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    LogLine l;
    fields >> l.number >> l.t_us >> l.start >> l.preset >> l.split >> l.crc;
    EXPECT_TRUE(fields.eof() && !fields.fail()) << line;
    lines.push_back(l);
  }
  return lines;
}

// The closing bounce's split lines as its arithmetic gives them.
std::vector<unsigned> BounceSplits() {
  std::vector<unsigned> splits;
  uint16_t height = 0;
  int16_t speed = 1;
  while (height < 800) {
    splits.push_back(400u - height);
    height = static_cast<uint16_t>(height + speed);
    speed = static_cast<int16_t>(speed + 1);
    if (height > 400) {
      speed = static_cast<int16_t>(10 - speed);
      height = 400;
    }
    if (height > 380 && speed == 0) height = 800;
  }
  return splits;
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
  // The run ends with the bounce: its split lines, one a frame, end the log.
  std::vector<unsigned> bounce = BounceSplits();
  ASSERT_EQ(bounce.size(), 95u);
  std::vector<unsigned> tail;
  for (size_t i = frames.size() - 160; i < frames.size(); ++i) tail.push_back(frames[i].split);
  std::vector<unsigned> last(tail.end() - 90, tail.end());
  std::vector<unsigned> expected(bounce.end() - 90, bounce.end());
  EXPECT_EQ(last, expected);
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
  // The same run again gives the same frames: the headless clock is deterministic.
  RunResult again = RunRelinfo(
      {"--frontend", "headless", "--keys", "3200ms Down PgDn 300ms", "--frame-log", log});
  ASSERT_EQ(again.code, 0);
  std::vector<LogLine> frames2 = ParseLog(ReadFile(log), &header);
  ASSERT_EQ(frames2.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames2[i].crc, frames[i].crc) << i;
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
