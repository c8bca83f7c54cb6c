// make install: cmake --install of this build into a prefix and into a DESTDIR stage puts the
// programs, the plug-in, the sample settings and the systemd unit in place, and the installed
// doorhost finds its plug-in and settings from where it stands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"

namespace {

struct Result {
  std::string out;
  int status = -1;
};

Result shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  Result result;
  char bytes[512];
  size_t got;
  while ((got = fread(bytes, 1, sizeof bytes, pipe)) > 0) result.out.append(bytes, got);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string in_quotes(const std::string& text) {
  return "'" + text + "'";
}

bool executable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) == 0111;
}

class DoorhostInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = temp_dir::make();
    ASSERT_FALSE(stage.empty());
  }
  void TearDown() override { temp_dir::remove(stage); }
  std::string stage;
};

TEST_F(DoorhostInstall, EverythingLandsBelowThePrefixAndTheUnitNamesTheInstalledProgram) {
  struct Case {
    std::string destdir;  // empty: none
    std::string prefix;
    std::string root;  // where the files land
  };
  const Case cases[] = {
      {"", stage + "/usr", stage + "/usr"},
      {stage + "/pkg", "/opt/zvkline", stage + "/pkg/opt/zvkline"},
  };
  for (const Case& c : cases) {
    std::string command = (c.destdir.empty() ? "" : "DESTDIR=" + in_quotes(c.destdir) + " ") +
                          in_quotes(CMAKE_COMMAND_PATH) + " --install " + in_quotes(BUILD_ROOT) +
                          " --prefix " + in_quotes(c.prefix);
    Result installed = shell(command);
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_TRUE(executable(c.root + "/bin/doorhost")) << c.root;
    if (HAVE_RELINFO) {
      EXPECT_TRUE(executable(c.root + "/bin/relinfo")) << c.root;
    }
    EXPECT_TRUE(executable(c.root + "/lib/zvkline/ZVK!LINE.PEX")) << c.root;
    EXPECT_EQ(temp_dir::read_file(c.root + "/share/zvkline/zvkline.ini"),
              temp_dir::read_file(SAMPLE_SETTINGS));
    EXPECT_NE(temp_dir::read_file(c.root + "/share/zvkline/interbbs.ini").find("after-post = "),
              std::string::npos)
        << "the sample InterBBS link";
    std::string unit = temp_dir::read_file(c.root + "/lib/systemd/system/zvkline-telnet.service");
    EXPECT_NE(unit.find("\nExecStart=" + c.prefix +
                        "/bin/doorhost telnet --listen 127.0.0.1:2323 --data-dir "
                        "/var/lib/zvkline --run-dir /run/zvkline\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
  }
}

TEST_F(DoorhostInstall, InstalledDoorhostFindsItsPlugInAndSampleSettings) {
  std::string root = stage + "/usr";
  Result installed = shell(in_quotes(CMAKE_COMMAND_PATH) + " --install " + in_quotes(BUILD_ROOT) +
                           " --prefix " + in_quotes(root));
  ASSERT_EQ(installed.status, 0) << installed.out;
  std::string data = stage + "/data";
  std::string visit = "cd " + in_quotes(stage) + " && " + in_quotes(root + "/bin/doorhost") +
                      " local --data-dir " + in_quotes(data);
  // Plug-in and settings found: the first thing missing is the terminal.
  Result got = shell(visit);
  EXPECT_EQ(got.status, 1);
  EXPECT_NE(got.out.find("needs a terminal"), std::string::npos) << got.out;
  // The settings it takes are the installed sample's.
  temp_dir::write_file(root + "/share/zvkline/zvkline.ini", "not a setting\n");
  got = shell(visit);
  EXPECT_NE(got.out.find(root + "/bin/../share/zvkline/zvkline.ini, line 1"), std::string::npos)
      << got.out;
  got = shell(in_quotes(root + "/lib/zvkline/ZVK!LINE.PEX"));
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "ProBoard SDK 2.01\n");
}

}  // namespace
