// relinfo built for WebAssembly, run headless under node, against the native relinfo: for every
// script of the benchmark and every OPL emulator the frame log and the WAV are the same bytes;
// a run the machine stops (an output that cannot be written) ends with exit code 1, as natively.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/relinfo/output_files.h"
#include "tests/relinfo/run_helpers.h"

namespace {

using namespace relinfo_test;
namespace fs = std::filesystem;

bool WasmBuilt() {
  return RELINFO_NODE_JS[0] != '\0';
}
constexpr const char* NotBuilt =
    "relinfo's WebAssembly build is not in this tree: emscripten was missing when it was set up "
    "(scripts/packages/wasm.txt)";

struct Case {
  std::string name;
  std::string keys;
  const char* opl;
};

std::vector<Case> Cases() {
  const std::pair<const char*, std::string> scripts[] = {
      {"DownHeld120s", "4000ms Down:120000ms Esc"},
      {"Walk30s", WalkScript(30)},
      {"Walk120s", WalkScript(120)},
      {"Walk600s", WalkScript(600)},
  };
  std::vector<Case> cases;
  for (const auto& [name, keys] : scripts)
    for (const char* opl : {"nuked", "dosbox", "mame"})
      cases.push_back({std::string(name) + "_" + opl, keys, opl});
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class WasmUnderNode : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/relinfo-wasm-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

TEST_P(WasmUnderNode, FrameLogAndWavAreTheNativeOnes) {
  if (!WasmBuilt()) GTEST_SKIP() << NotBuilt;
  const Case& c = GetParam();
  std::string logs[2], wavs[2];
  const std::vector<std::string> programs[2] = {{RELINFO_PATH}, {NODE_PATH, RELINFO_NODE_JS}};
  for (int i = 0; i < 2; ++i) {
    const std::string log = dir + "/" + std::to_string(i) + ".log";
    const std::string wav = dir + "/" + std::to_string(i) + ".wav";
    RunResult run = RunCommand(programs[i], {"--frontend", "headless", "--keys", c.keys, "--opl",
                                             c.opl, "--frame-log", log, "--wav", wav});
    ASSERT_EQ(run.code, 0) << programs[i].back() << ": " << run.err;
    logs[i] = ReadFile(log);
    wavs[i] = ReadFile(wav);
  }
  ASSERT_GT(logs[0].size(), 1000u);
  EXPECT_EQ(FirstLogDifference(logs[0], logs[1]), "") << "native against WebAssembly";
  EXPECT_EQ(wavs[0].size(), wavs[1].size());
  EXPECT_EQ(FirstSampleDifference(wavs[0], wavs[1]), "") << "native against WebAssembly";
}

INSTANTIATE_TEST_SUITE_P(BenchScripts, WasmUnderNode, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(WasmUnderNodeStop, AnOutputThatCannotBeWrittenStopsTheRunWithCodeOne) {
  if (!WasmBuilt()) GTEST_SKIP() << NotBuilt;
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
  RunResult run = RunCommand({NODE_PATH, RELINFO_NODE_JS}, {"--frontend", "headless", "--keys",
                                                            "4000ms Esc", "--wav", "/dev/full"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("cannot write the WAV file /dev/full"), std::string::npos) << run.err;
}

}  // namespace
