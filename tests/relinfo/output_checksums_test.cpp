// The outputs of relinfo's headless runs for the benchmark's key scripts (a walk through the
// document, a key held for two minutes, a ten-minute walk) against SHA-256 sums recorded from a
// build known to be right: the machine may get faster, but the frame log, the PNG frames and the
// WAV must stay the same bytes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/relinfo/run_helpers.h"

namespace {

using namespace relinfo_test;
namespace fs = std::filesystem;

// The opening, walks down through the document and back up (10 s each), and Esc at `seconds`;
// the benchmark plays the same scripts.
std::string WalkScript(int seconds) {
  std::string script = "4000ms";
  int at = 4;
  for (; at + 10 < seconds; at += 10)
    script += " Down:600ms 400ms PgDn 1000ms PgDn 1000ms End 3000ms Up:600ms 400ms Home 3000ms";
  return script + " " + std::to_string((seconds - at) * 1000) + "ms Esc";
}

// sha256sum's answer for the bytes of `paths` one after another.
std::string Sha256(const std::vector<std::string>& paths) {
  std::string command = "cat";
  for (const std::string& path : paths) command += " '" + path + "'";
  command += " | sha256sum";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run sha256sum";
  char sum[65] = {};
  size_t got = std::fread(sum, 1, 64, pipe);
  pclose(pipe);
  return std::string(sum, got);
}

struct Case {
  const char* name;
  std::string keys;
  const char* opl;
  const char* png_frames;  // nullptr: no PNG frames
  const char* frame_log_sum;
  const char* wav_sum;
  const char* png_sum;  // of the frames in name order
};

const Case cases[] = {
    {"Walk60s", WalkScript(60), "nuked", "every:250",
     "32a914a909262387f86b0b82ef3126eb3e405efa7b373aafa5fd7f6ba5621d7e",
     "62bc7dae9ce4ff16447dc971613452cadc321e2103f365f1fc703cddeadfb901",
     "b01522b4dc252dc918c9a032443f072e837fd86add25a1594c6ba354a9eba706"},
    {"DownHeld120s", "4000ms Down:120000ms Esc", "dosbox", nullptr,
     "de1029931d49a77aac7db5f32521e72045b6112644f05569bd9297e861112272",
     "4c71e081ca605f0a38ea9f14e3ca816036ce8e0f0a3008fa9b754e4655486c9c", nullptr},
    {"Walk600s", WalkScript(600), "mame", nullptr,
     "f43edfa6aac6cdc9ec88f3109519dc6ba93e01e3cb595e43109d986001a6201d",
     "ab9a32cb4942b574cf63726c288912db0a10ff51391f4b1fd40bf8fbc76108b2", nullptr},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class OutputChecksums : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/relinfo-sums-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_P(OutputChecksums, FrameLogPngFramesAndWavAreTheRecordedBytes) {
  const Case& c = GetParam();
  const std::string log = dir + "/frames.log", wav = dir + "/music.wav", png = dir + "/png";
  std::vector<std::string> args = {"--frontend", "headless",    "--keys", c.keys,  "--opl",
                                   c.opl,        "--frame-log", log,      "--wav", wav};
  if (c.png_frames) {
    fs::create_directory(png);
    args.insert(args.end(), {"--png-dir", png, "--png-frames", c.png_frames});
  }
  RunResult run = RunRelinfo(args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Sha256({log}), c.frame_log_sum) << "frame log";
  EXPECT_EQ(Sha256({wav}), c.wav_sum) << "WAV";
  if (c.png_frames) {
    std::vector<std::string> frames;
    for (const auto& entry : fs::directory_iterator(png)) frames.push_back(entry.path());
    std::sort(frames.begin(), frames.end());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Sha256(frames), c.png_sum) << frames.size() << " PNG frames";
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, OutputChecksums, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
