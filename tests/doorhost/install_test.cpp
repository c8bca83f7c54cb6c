// make install: cmake --install of this build into DESTDIR stages of several prefixes puts the
// programs, the plug-in, the sample settings, the manual pages, the documentation and the systemd
// unit in place (the unit where systemd looks for that prefix); the unit passes systemd's own
// checks, and the installed doorhost finds its plug-in and settings from where it stands.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"
#include "tests/missing_tool.h"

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

// systemd's own unit directory, as its pkg-config file names it.
std::string system_unit_dir() {
  Result asked = shell("pkg-config --variable=systemdsystemunitdir systemd");
  std::string dir = asked.out.substr(0, asked.out.find('\n'));
  return asked.status == 0 && !dir.empty() ? dir : "/usr/lib/systemd/system";
}

std::string install_command(const std::string& destdir, const std::string& prefix) {
  return "DESTDIR=" + in_quotes(destdir) + " " + in_quotes(CMAKE_COMMAND_PATH) + " --install " +
         in_quotes(BUILD_ROOT) + " --prefix " + in_quotes(prefix);
}

TEST_F(DoorhostInstall, EverythingLandsBelowThePrefixAndTheUnitWhereSystemdLooks) {
  struct Case {
    std::string prefix;
    std::string bin;       // the programs' directory the unit names
    std::string unit_dir;  // where the unit lands, below DESTDIR
  };
  const Case cases[] = {
      {"/usr", "/usr/bin", system_unit_dir()},
      {"/usr/", "/usr/bin", system_unit_dir()},
      {"/usr/local", "/usr/local/bin", "/usr/local/lib/systemd/system"},
      {"/opt/zvkline", "/opt/zvkline/bin", "/etc/systemd/system"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string destdir = stage + "/" + std::to_string(++n);
    Result installed = shell(install_command(destdir, c.prefix));
    ASSERT_EQ(installed.status, 0) << installed.out;
    std::string root = destdir + c.bin.substr(0, c.bin.size() - 4);
    EXPECT_TRUE(executable(root + "/bin/doorhost")) << root;
    if (HAVE_RELINFO) {
      EXPECT_TRUE(executable(root + "/bin/relinfo")) << root;
      EXPECT_NE(temp_dir::read_file(root + "/share/man/man1/relinfo.1").find(".TH RELINFO 1"),
                std::string::npos);
    }
    EXPECT_TRUE(executable(root + "/lib/zvkline/ZVK!LINE.PEX")) << root;
    EXPECT_EQ(temp_dir::read_file(root + "/share/zvkline/zvkline.ini"),
              temp_dir::read_file(SAMPLE_SETTINGS));
    EXPECT_EQ(temp_dir::read_file(root + "/share/zvkline/interbbs.ini"),
              temp_dir::read_file(
                  (std::filesystem::path(SAMPLE_SETTINGS).parent_path() / "interbbs.ini").string()))
        << "the sample InterBBS link";
    EXPECT_EQ(temp_dir::read_file(root + "/share/doc/zvkline/zvkline.ini"),
              temp_dir::read_file(SAMPLE_SETTINGS));
    EXPECT_EQ(temp_dir::read_file(root + "/share/doc/zvkline/README.md"),
              temp_dir::read_file(README_PATH));
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/share/doc/zvkline/doc/installing.md"))
        << "the guide beside the README, for its links";
    EXPECT_NE(temp_dir::read_file(root + "/share/man/man1/doorhost.1").find(".TH DOORHOST 1"),
              std::string::npos);
    std::string unit = temp_dir::read_file(destdir + c.unit_dir + "/zvkline-telnet.service");
    EXPECT_NE(unit.find("\nExecStart=" + c.bin +
                        "/doorhost telnet --listen 127.0.0.1:2323 --data-dir "
                        "/var/lib/zvkline --run-dir /run/zvkline\n"),
              std::string::npos)
        << c.prefix << ": " << unit;
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);
  }
}

// The installed unit as systemd reads it: no complaint from `systemd-analyze verify` (its
// program, staged below DESTDIR, must exist and the manual page it names must be found), and
// an exposure of 2.0 or below from `systemd-analyze security`.
TEST_F(DoorhostInstall, TheInstalledUnitVerifiesAndIsRatedSafe) {
  if (shell("command -v systemd-analyze").status != 0)
    SKIP_FOR_MISSING_TOOL("systemd-analyze is absent (Debian: apt-get install systemd)");
  for (const std::string prefix : {"/usr", "/opt/zvkline"}) {
    std::string destdir = stage + "/stage" + std::to_string(prefix.size());
    Result installed = shell(install_command(destdir, prefix));
    ASSERT_EQ(installed.status, 0) << installed.out;
    std::string unit_dir = prefix == "/usr" ? system_unit_dir() : "/etc/systemd/system";
    std::string unit = temp_dir::read_file(destdir + unit_dir + "/zvkline-telnet.service");
    ASSERT_FALSE(unit.empty()) << prefix;
    // The unit as it stands below DESTDIR: its program where the stage holds it.
    std::string staged = unit;
    std::string exec = "\nExecStart=" + prefix + "/bin/";
    size_t at = staged.find(exec);
    ASSERT_NE(at, std::string::npos) << unit;
    staged.replace(at, exec.size(), "\nExecStart=" + destdir + prefix + "/bin/");
    std::string dir = stage + "/verify" + std::to_string(prefix.size());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string path = dir + "/zvkline-telnet.service";
    temp_dir::write_file(path, staged);
    Result verified = shell("MANPATH=" + in_quotes(destdir + prefix + "/share/man") +
                            " systemd-analyze verify " + in_quotes(path));
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(verified.out, "") << prefix << ": every complaint is a fault";
    Result rated = shell("systemd-analyze security --offline=yes " + in_quotes(path));
    const std::string overall = "Overall exposure level for zvkline-telnet.service: ";
    size_t said = rated.out.find(overall);
    ASSERT_NE(said, std::string::npos) << rated.out;
    double exposure = std::stod(rated.out.substr(said + overall.size()));
    EXPECT_LE(exposure, 2.0) << rated.out;
    std::printf("[   NOTE   ] %s: systemd-analyze security rates the unit %.1f\n", prefix.c_str(),
                exposure);
  }
}

// A second install for another prefix replaces the first one's unit and says which.
TEST_F(DoorhostInstall, AUnitOfAnotherPrefixIsNamedWhenReplaced) {
  Result first = shell(install_command(stage, "/opt/first"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out.find("replacing"), std::string::npos) << first.out;
  Result again = shell(install_command(stage, "/opt/first"));
  EXPECT_EQ(again.out.find("replacing"), std::string::npos) << "the same install: " << again.out;
  Result second = shell(install_command(stage, "/opt/second"));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("make install: replacing " + stage +
                            "/etc/systemd/system/zvkline-telnet.service, whose "
                            "ExecStart=/opt/first/bin/doorhost telnet"),
            std::string::npos)
      << second.out;
}

// make install as a user who cannot write there says so before it builds anything.
TEST_F(DoorhostInstall, AUserWhoCannotWriteThereIsToldToUseSudo) {
  std::string check = in_quotes(SOURCE_DIR "/scripts/install_check") + " " + in_quotes(stage);
  std::string as_user =
      geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  chmod(stage.c_str(), 0755);
  Result refused = shell(as_user + check + " /usr/local");
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("cannot write to " + stage + " (for " + stage +
                             "/usr/local); run it "
                             "as root: sudo make install PREFIX=/usr/local DESTDIR=" +
                             stage),
            std::string::npos)
      << refused.out;
  if (geteuid() == 0) {
    Result taken = shell(check + " /usr/local");
    EXPECT_EQ(taken.status, 0) << taken.out;
  }
}

TEST_F(DoorhostInstall, InstalledDoorhostFindsItsPlugInAndSampleSettings) {
  std::string root = stage + "/opt/zvkline";
  Result installed = shell(install_command(stage, "/opt/zvkline"));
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
