// The outputs of relinfo's headless runs for the benchmark's key scripts (a walk through the
// document, a key held for two minutes, a ten-minute walk) against SHA-256 sums recorded from a
// build known to be right: the machine may get faster, but the frame log, the PNG frames'
// pixels and the WAV's samples must stay the same. Each script runs twice: in relinfo, and in
// a relinfo whose viewer has none of its routines inlined, so that every wait helper is one
// place called from all its loops; the busy-wait skip must not tell the two apart.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/relinfo/output_files.h"
#include "tests/relinfo/run_helpers.h"

namespace {

using namespace relinfo_test;
namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::string keys;
  const char* opl;
  const char* png_frames;  // nullptr: no PNG frames
  const char* frame_log_sum;
  const char* samples_sum;  // of the WAV's sample bytes
  const char* pixels_sum;   // of the PNG frames' RGB pixels, in frame order
};

const Case cases[] = {
    {"Walk60s", WalkScript(60), "nuked", "every:250",
     "32a914a909262387f86b0b82ef3126eb3e405efa7b373aafa5fd7f6ba5621d7e",
     "4350bb09c4df196cdfd5969e61158bf84898d7ba23feeab632244476a6d49d5c",
     "60b3c3ffadbfe818c0f58c84c30b43ce08dd40a5dfd551270236f780a623fa0a"},
    {"DownHeld120s", "4000ms Down:120000ms Esc", "dosbox", nullptr,
     "de1029931d49a77aac7db5f32521e72045b6112644f05569bd9297e861112272",
     "d20146536a0825787cf2c266e83ab3f16409ef0c6ea30f04315583fc34b2a5a1", nullptr},
    {"Walk600s", WalkScript(600), "mame", nullptr,
     "f43edfa6aac6cdc9ec88f3109519dc6ba93e01e3cb595e43109d986001a6201d",
     "f9ab6ea56e07423cc05b838c7298b0dab6c8521cebc6fe824edc0092522d8af4", nullptr},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

struct RunOutputs {
  std::string log, samples, pixels;
};

class OutputChecksums : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/relinfo-sums-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs `program` over the case into `run`; each PNG frame's pixels must be the picture whose
  // checksum the frame log gives for that frame.
  void RunOnce(const std::string& program, RunOutputs* run) {
    const Case& c = GetParam();
    const std::string out = dir + "/" + fs::path(program).filename().string();
    fs::create_directory(out);
    const std::string log = out + "/frames.log", wav = out + "/music.wav", png = out + "/png";
    std::vector<std::string> args = {"--frontend", "headless",    "--keys", c.keys,  "--opl",
                                     c.opl,        "--frame-log", log,      "--wav", wav};
    if (c.png_frames) {
      fs::create_directory(png);
      args.insert(args.end(), {"--png-dir", png, "--png-frames", c.png_frames});
    }
    RunResult result = RunCommand({program}, args);
    ASSERT_EQ(result.code, 0) << result.err;
    run->log = ReadFile(log);
    std::string error;
    ASSERT_TRUE(ReadWavSamples(wav, &run->samples, &error)) << error;
    if (!c.png_frames) return;
    std::string header;
    std::map<uint64_t, std::string> crcs;
    for (const LogLine& line : ParseLog(run->log, &header)) crcs[line.number] = line.crc;
    std::vector<std::string> frames;
    for (const auto& entry : fs::directory_iterator(png)) frames.push_back(entry.path());
    std::sort(frames.begin(), frames.end());
    ASSERT_FALSE(frames.empty());
    for (const std::string& frame : frames) {
      std::string rgb;
      int width = 0, height = 0;
      ASSERT_TRUE(DecodePng(frame, &rgb, &width, &height, &error)) << error;
      const uint64_t number = std::stoull(fs::path(frame).stem().string().substr(6));
      char crc[9];
      std::snprintf(crc, sizeof crc, "%08x", Crc32(rgb));
      EXPECT_EQ(crc, crcs[number]) << "frame " << number << ": the PNG's pixels against the log";
      run->pixels += rgb;
    }
  }

  std::string dir;
};

TEST_P(OutputChecksums, FrameLogPixelsAndSamplesAreTheRecordedOnesInlinedOrNot) {
  const Case& c = GetParam();
  RunOutputs inlined, out_of_line;
  RunOnce(RELINFO_PATH, &inlined);
  RunOnce(RELINFO_OUT_OF_LINE_PATH, &out_of_line);
  if (HasFatalFailure()) return;
  EXPECT_EQ(FirstLogDifference(inlined.log, out_of_line.log), "") << "frame logs, out of line";
  EXPECT_EQ(FirstSampleDifference(inlined.samples, out_of_line.samples), "")
      << "samples, out of line";
  EXPECT_TRUE(inlined.pixels == out_of_line.pixels) << "PNG frames' pixels, out of line";
  EXPECT_EQ(Sha256(inlined.log), c.frame_log_sum) << "frame log";
  EXPECT_EQ(Sha256(inlined.samples), c.samples_sum) << "WAV samples";
  if (c.png_frames) {
    EXPECT_EQ(Sha256(inlined.pixels), c.pixels_sum) << "PNG frames' pixels";
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, OutputChecksums, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
