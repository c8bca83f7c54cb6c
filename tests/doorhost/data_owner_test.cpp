// The sysop's tools on a service's data directory: run as root on a directory another user
// owns, `doorhost wall`, `check` and `interbbs import` act as that user, so that no file there
// changes owner or mode; the wall's files made in a group-writable directory are shared with its
// group. Needs root (CI runs as root); skipped with the reason elsewhere.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "doorhost/wall/wall_record.h"
#include "tests/doorhost/program_run.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using Result = program_run::Result;

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};

// Owner, group and mode of every entry of `dir`.
std::map<std::string, Owner> owners(const std::string& dir) {
  std::map<std::string, Owner> all;
  for (const std::string& name : temp_dir::names(dir)) {
    struct stat info {};
    lstat((dir + "/" + name).c_str(), &info);
    all[name] = {info.st_uid, info.st_gid, info.st_mode & 07777};
  }
  return all;
}

std::string describe(const std::map<std::string, Owner>& all) {
  std::string text;
  for (const auto& [name, owner] : all) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %ld:%ld %04o\n", name.c_str(),
                  static_cast<long>(owner.uid), static_cast<long>(owner.gid),
                  static_cast<unsigned>(owner.mode));
    text += line;
  }
  return text;
}

class DataOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "acting as the data directory's owner needs root";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "this system has no user nobody to own a data directory";
    service_uid = nobody->pw_uid;
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    chmod(dir.c_str(), 0755);  // the service's user reaches its directory through this one
    settings = dir + "/zvkline.ini";
    door = dir + "/ZVK!LINE.PEX";
    temp_dir::write_file(settings, temp_dir::read_file(SAMPLE_SETTINGS));
    temp_dir::write_file(door, temp_dir::read_file(ZVKLINE_PEX_PATH));
    chmod(door.c_str(), 0755);
    data = dir + "/data";
    area = dir + "/area";
    link = dir + "/link.ini";
    temp_dir::write_file(link,
                         "area = " + area + "\nformat = msg\naddress = 99:1/1\nbbs = Board\n");
  }
  void TearDown() override {
    if (!dir.empty()) temp_dir::remove(dir);
  }

  // A data directory as the package makes it: the service's user and a group, setgid, no
  // access for others; a wall the service already wrote.
  void make_service_dir(uid_t uid, gid_t gid) {
    mkdir(data.c_str(), 0700);
    chown(data.c_str(), uid, gid);
    chmod(data.c_str(), 02770);
    std::string wall = data + "/ZVK!LINE.DAT";
    std::string lines;
    for (int n = 1; n <= 10; ++n) lines += "service line " + std::to_string(n) + "\r\n";
    temp_dir::write_file(wall, lines);
    chown(wall.c_str(), uid, gid);
    chmod(wall.c_str(), 0660);
    std::string record = data + "/ZVK!LINE.DB";
    char error[512];
    ASSERT_TRUE(wall_record::open(record.c_str(), error, sizeof error)) << error;
    wall_record::close();
    chown(record.c_str(), uid, gid);
    chmod(record.c_str(), 0660);
    mkdir(area.c_str(), 0770);
    chown(area.c_str(), uid, gid);
  }

  Result tool(std::vector<std::string> arguments, bool with_settings = true) {
    arguments.insert(arguments.end(), {"--data-dir", data});
    if (with_settings) arguments.insert(arguments.end(), {"--settings", settings});
    return program_run::run(DOORHOST_PATH, arguments, {"LC_ALL=C.UTF-8"});
  }

  uid_t service_uid = 0;
  std::string dir, settings, door, data, area, link;
};

TEST_F(DataOwner, RootsToolsActAsTheOwnerAndChangeNoOwnerOrMode) {
  // The service's user with a name, and one without (a dynamic user's directory left behind).
  for (uid_t uid : {service_uid, static_cast<uid_t>(61234)}) {
    SCOPED_TRACE("owner uid " + std::to_string(uid));
    temp_dir::remove(data);
    temp_dir::remove(area);
    gid_t group = 61235;
    make_service_dir(uid, group);
    Result added = tool({"wall", "add", "the sysop's own line"});
    EXPECT_EQ(added.status, 0) << added.out;
    std::map<std::string, Owner> after = owners(data);
    EXPECT_EQ(after.size(), 3u) << "the wall, its lock and the record\n" << describe(after);
    for (const auto& [name, owner] : after) {
      EXPECT_EQ(owner.uid, uid) << name << "\n" << describe(after);
      EXPECT_EQ(owner.gid, group) << name << "\n" << describe(after);
      EXPECT_EQ(owner.mode & 0660, 0660u) << name << ": the service's user and group share it\n"
                                          << describe(after);
    }
    EXPECT_NE(temp_dir::read_file(data + "/ZVK!LINE.DAT").find("the sysop's own line\r\n"),
              std::string::npos);

    std::map<std::string, Owner> before = owners(data);
    Result checked = tool({"check", "--door", door, "--interbbs", link});
    EXPECT_EQ(checked.status, 0) << checked.out;
    Result history = tool({"wall", "history"}, false);
    EXPECT_EQ(history.status, 0) << history.out;
    EXPECT_NE(history.out.find("sysop"), std::string::npos) << history.out;
    Result imported = tool({"interbbs", "import", "--interbbs", link});
    EXPECT_EQ(imported.status, 0) << imported.out;
    EXPECT_EQ(describe(owners(data)), describe(before)) << "check, history and import";
  }
}

// A dynamic user's directory, reached through a link: a folder above it (/var/lib/private) is
// closed to its owner, so root goes on as itself and gives every file it makes there to him.
TEST_F(DataOwner, BehindAFolderClosedToTheOwnerRootGivesItsFilesToHim) {
  std::string closed = dir + "/private";
  mkdir(closed.c_str(), 0700);
  std::string real = closed + "/zvkline";
  uid_t uid = 61237;
  gid_t group = 61237;
  mkdir(real.c_str(), 0700);
  chown(real.c_str(), uid, group);
  data = dir + "/zvkline";
  ASSERT_EQ(symlink("private/zvkline", data.c_str()), 0);
  std::string wall = data + "/ZVK!LINE.DAT";
  temp_dir::write_file(wall, "a service line\r\n");
  chown(wall.c_str(), uid, group);
  chmod(wall.c_str(), 0600);
  Result added = tool({"wall", "add", "the sysop's line"});
  ASSERT_EQ(added.status, 0) << added.out;
  EXPECT_NE(temp_dir::read_file(wall).find("the sysop's line"), std::string::npos);
  std::map<std::string, Owner> after = owners(data);
  EXPECT_EQ(after.size(), 3u) << "the wall, its lock and the record\n" << describe(after);
  for (const auto& [name, owner] : after) {
    EXPECT_EQ(owner.uid, uid) << name << "\n" << describe(after);
    EXPECT_EQ(owner.gid, group) << name << "\n" << describe(after);
  }
  EXPECT_EQ(after["ZVK!LINE.DAT"].mode, 0600u) << "the wall keeps its mode";
  Result checked = tool({"check", "--door", door});
  EXPECT_EQ(checked.status, 0) << checked.out;
  Result history = tool({"wall", "history"}, false);
  EXPECT_EQ(history.status, 0) << history.out;
  EXPECT_NE(history.out.find("the sysop's line"), std::string::npos) << history.out;
}

TEST_F(DataOwner, WallFilesInAGroupWritableDirectoryAreSharedWithItsGroup) {
  // Root's own directory, writable by a group: nothing to act as, the files still shared. The
  // record is made by the first import.
  gid_t group = 61236;
  mkdir(data.c_str(), 0700);
  chown(data.c_str(), 0, group);
  chmod(data.c_str(), 0775);
  mkdir(area.c_str(), 0700);
  Result imported = tool({"interbbs", "import", "--interbbs", link});
  ASSERT_EQ(imported.status, 0) << imported.out;
  Result added = tool({"wall", "add", "a line"});
  ASSERT_EQ(added.status, 0) << added.out;
  std::map<std::string, Owner> after = owners(data);
  for (const char* name : {"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock", "ZVK!LINE.DB"}) {
    ASSERT_TRUE(after.count(name)) << name << "\n" << describe(after);
    EXPECT_EQ(after[name].gid, group) << name;
    EXPECT_EQ(after[name].mode & 060, 060u) << name;
  }
  // A directory only its owner writes: the files keep the process's group and its umask.
  temp_dir::remove(data);
  mkdir(data.c_str(), 0700);
  chown(data.c_str(), 0, group);
  chmod(data.c_str(), 0755);
  added = tool({"wall", "add", "a line"});
  ASSERT_EQ(added.status, 0) << added.out;
  after = owners(data);
  EXPECT_EQ(after["ZVK!LINE.DAT"].gid, getegid());
  EXPECT_EQ(after["ZVK!LINE.DAT"].mode & 020, 0u);
}

}  // namespace
