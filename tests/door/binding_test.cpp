// The plug-in as a file and as a visit: its banner when executed, the start-up test on the
// caller's flags, and the result handed back to the host.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "tests/door/fixture.h"

namespace door_test {
namespace {

TEST(DoorBinding, ExecutedDirectlyPrintsTheKitBannerAndExitsWithOne) {
  std::string command = std::string("'") + test_host::plugin_path() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char text[128] = {};
  size_t length = fread(text, 1, sizeof text - 1, pipe);
  int status = pclose(pipe);
  EXPECT_EQ(std::string(text, length), "ProBoard SDK 2.01\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

class DoorStartUp : public DoorTest {};

TEST_F(DoorStartUp, CallerWithoutTheDoorFlagSeesNothingAndNothingIsTouched) {
  for (uint32_t flags : {0u, 1u, 4u, 0xFFFFFFFDu}) {
    test_host::Visit v = visit();
    v.user_flags = flags;
    test_host::run_visit(v);
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.output, "") << "flags " << flags;
    EXPECT_EQ(v.trace, std::vector<std::string>{"install 6"}) << "flags " << flags;
    EXPECT_FALSE(std::filesystem::exists(data_file()));
  }
}

TEST_F(DoorStartUp, CallerWithTheFlagGetsTheClearedScreenFirstAndTheHostGetsZero) {
  test_host::Visit v = visit();
  v.user_flags = 2 | 0x100;
  test_host::run_visit(v);
  EXPECT_EQ(v.result, 0);
  ASSERT_GE(v.trace.size(), 2u);
  EXPECT_EQ(v.trace[0], "install 6");
  EXPECT_EQ(v.trace[1], "out \x1b[40m\x1b[2J");
  EXPECT_EQ(events(v, "announce"), std::vector<std::string>{"announce ZVK!LINE|"});
}

}  // namespace
}  // namespace door_test
