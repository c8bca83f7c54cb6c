// The wall's record in-process: lines kept byte for byte, MSGIDs taken once, read positions per
// area, the match of the ten wall lines to their record lines (recovered ones by their text),
// links above the record followed and links in its place refused, a record of the first version
// opened with its rows, a damaged one told and left as it is, and the messages that name the
// cause: no database, locked by another process (its PID), read-only, a full disk.

#include "doorhost/wall/wall_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"

namespace {

// The tables as the first version of the record made them, for a record of an older install.
constexpr const char* first_version_tables =
    "CREATE TABLE lines(id INTEGER PRIMARY KEY, text BLOB NOT NULL, added INTEGER NOT NULL,"
    " written INTEGER NOT NULL, author BLOB NOT NULL DEFAULT x'', source BLOB NOT NULL DEFAULT"
    " x'', origin TEXT NOT NULL DEFAULT '', msgid TEXT NOT NULL DEFAULT '', remote INTEGER NOT"
    " NULL DEFAULT 0, node INTEGER NOT NULL DEFAULT -1, peer TEXT NOT NULL DEFAULT '', hidden"
    " INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE seen(msgid TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE positions(area TEXT PRIMARY KEY, position INTEGER NOT NULL) WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

bool run_sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return done;
}

int user_version(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int version = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    version = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return version;
}

// 3,000 random bytes over the end of page 2, where its cells are: the lines table of a small
// record. The damaged copy takes the record's place as a file of its own, since this process
// checked the old one already (the check runs once per file and process).
void damage_page_two(const std::string& path) {
  std::string bytes = temp_dir::read_file(path);
  ASSERT_GE(bytes.size(), 8192u);
  std::mt19937 random(7);
  for (size_t at = 8192 - 3000; at < 8192; ++at) bytes[at] = static_cast<char>(random() & 0xFF);
  temp_dir::write_file(path + ".new", bytes);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

class WallRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    path = dir + "/ZVK!LINE.DB";
    ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
  }
  void TearDown() override {
    wall_record::close();
    temp_dir::remove(dir);
  }
  long long add(const std::string& text, const char* author = "", bool remote = false) {
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "%s", text.c_str());
    std::snprintf(line.author, sizeof line.author, "%s", author);
    line.remote = remote;
    line.added = line.written = 1'700'000'000;
    EXPECT_TRUE(wall_record::add(line, error, sizeof error)) << error;
    return line.id;
  }
  std::string dir, path;
  char error[1024] = {};
};

TEST_F(WallRecord, KeepsEveryLineByteForByteWithWhatIsKnownOfIt) {
  wall_record::Line local;
  std::snprintf(local.text, sizeof local.text, "w\x94rld 100%% \x7f");
  std::snprintf(local.author, sizeof local.author, "Sysop");
  std::snprintf(local.peer, sizeof local.peer, "127.0.0.1:4000");
  local.node = 3;
  local.added = local.written = 1'766'600'000;
  ASSERT_TRUE(wall_record::add(local, error, sizeof error)) << error;
  long long remote = add("from afar", "Visitor", true);
  ASSERT_TRUE(wall_record::set_msgid(remote, "21:1/100 0000abcd", error, sizeof error));
  wall_record::close();  // and back: it is all on disk
  ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
  wall_record::Line got[4];
  ASSERT_EQ(wall_record::newest(got, 4, false, error, sizeof error), 2) << error;
  EXPECT_STREQ(got[0].text, "from afar");
  EXPECT_TRUE(got[0].remote);
  EXPECT_STREQ(got[0].msgid, "21:1/100 0000abcd");
  EXPECT_STREQ(got[1].text, "w\x94rld 100% \x7f");
  EXPECT_STREQ(got[1].peer, "127.0.0.1:4000");
  EXPECT_EQ(got[1].node, 3);
  EXPECT_EQ(got[1].added, 1'766'600'000);
  EXPECT_FALSE(got[1].remote);
  // Hidden lines leave the view, not the record.
  ASSERT_TRUE(wall_record::hide(got[0].id, error, sizeof error));
  EXPECT_EQ(wall_record::newest(got, 4, false, error, sizeof error), 1);
  EXPECT_EQ(wall_record::newest(got, 4, true, error, sizeof error), 2);
  EXPECT_TRUE(got[0].hidden);
}

TEST_F(WallRecord, TakesEachMsgidOnceAndKeepsAReadPositionPerArea) {
  struct Take {
    const char* msgid;
    bool fresh;
  };
  const Take takes[] = {
      {"21:1/100 0000abcd", true}, {"21:1/100 0000abcd", false}, {"21:1/100 0000abce", true},
      {"21:1/101 0000abcd", true}, {"21:1/100 0000ABCD", true},  {"21:1/101 0000abcd", false},
  };
  for (const Take& take : takes) {
    bool fresh = !take.fresh;
    ASSERT_TRUE(wall_record::take_msgid(take.msgid, fresh, error, sizeof error)) << error;
    EXPECT_EQ(fresh, take.fresh) << take.msgid;
  }
  unsigned long long position = 99;
  ASSERT_TRUE(wall_record::position("jam:/a/b", position, error, sizeof error));
  EXPECT_EQ(position, 0u) << "an area never read starts at 0";
  ASSERT_TRUE(wall_record::set_position("jam:/a/b", 12, error, sizeof error));
  ASSERT_TRUE(wall_record::set_position("msg:/a/b", 7, error, sizeof error));
  ASSERT_TRUE(wall_record::set_position("jam:/a/b", 1ull << 40, error, sizeof error));
  ASSERT_TRUE(wall_record::position("jam:/a/b", position, error, sizeof error));
  EXPECT_EQ(position, 1ull << 40);
  ASSERT_TRUE(wall_record::position("msg:/a/b", position, error, sizeof error));
  EXPECT_EQ(position, 7u);
  // A change not finished is not kept.
  ASSERT_TRUE(wall_record::begin(error, sizeof error));
  ASSERT_TRUE(wall_record::set_position("msg:/a/b", 8, error, sizeof error));
  bool fresh = false;
  ASSERT_TRUE(wall_record::take_msgid("1:2/3 00000001", fresh, error, sizeof error));
  wall_record::rollback();
  ASSERT_TRUE(wall_record::position("msg:/a/b", position, error, sizeof error));
  EXPECT_EQ(position, 7u);
  ASSERT_TRUE(wall_record::take_msgid("1:2/3 00000001", fresh, error, sizeof error));
  EXPECT_TRUE(fresh);
}

TEST_F(WallRecord, MatchesEachWallLineToItsNewestRecordLineInOrder) {
  for (const char* text : {"old", "same", "gone", "same", "long line of text", "new"}) add(text);
  long long hidden = add("hidden");
  ASSERT_TRUE(wall_record::hide(hidden, error, sizeof error));
  struct Case {
    std::vector<const char*> wall;
    size_t cut;
    std::vector<const char*> found;  // the record text each wall line found, "" for none
  };
  const Case cases[] = {
      // The two "same" lines each find their own record line.
      {{"old", "same", "same", "new"}, 0, {"old", "same", "same", "new"}},
      // A line the record lacks (stored before it came, or hidden) finds nothing.
      {{"before", "same", "hidden", "new"}, 0, {"", "same", "", "new"}},
      // Empty slots find nothing; a line cut by the door's line length finds its whole text.
      {{"", "long line", "new"}, 9, {"", "long line of text", "new"}},
      {{"", "long line", "new"}, 0, {"", "", "new"}},
      // An older wall line only looks further back than the line below it found.
      {{"new", "old"}, 0, {"", "old"}},
  };
  for (const Case& c : cases) {
    wall_record::Line out[10];
    bool found[10];
    ASSERT_TRUE(wall_record::match(c.wall.data(), static_cast<int>(c.wall.size()), c.cut, out,
                                   found, error, sizeof error))
        << error;
    for (size_t i = 0; i < c.wall.size(); ++i) {
      std::string expected = c.found[i];
      EXPECT_EQ(found[i], !expected.empty()) << "wall line " << i << " \"" << c.wall[i] << "\"";
      if (found[i]) {
        EXPECT_EQ(std::string(out[i].text), expected);
      }
    }
  }
}

TEST_F(WallRecord, ARecordThatIsNoDatabaseOrIsLockedIsToldWithItsFile) {
  wall_record::close();
  std::string bogus = dir + "/bogus.db";
  temp_dir::write_file(bogus, std::string(4096, 'x'));
  EXPECT_FALSE(wall_record::open(bogus.c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("record " + bogus), std::string::npos) << error;
  EXPECT_NE(std::string(error).find("damaged or not a wall record"), std::string::npos) << error;
  EXPECT_EQ(wall_record::trouble(), wall_record::Trouble::damaged);
  EXPECT_EQ(temp_dir::read_file(bogus), std::string(4096, 'x')) << "nothing overwritten";
  bool missing = false;
  EXPECT_FALSE(
      wall_record::open_existing((dir + "/none.db").c_str(), missing, error, sizeof error));
  EXPECT_TRUE(missing);
  EXPECT_EQ(temp_dir::count_entries(dir), 2) << "no record made by a look";
  EXPECT_EQ(wall_record::trouble(), wall_record::Trouble::missing);

  // Another process's connection holds the record for itself: a change waits, then says so.
  ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
  wall_record::set_busy_timeout_ms(100);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  wall_record::Line line;
  std::snprintf(line.text, sizeof line.text, "waits");
  EXPECT_FALSE(wall_record::add(line, error, sizeof error));
  EXPECT_NE(std::string(error).find("record " + path), std::string::npos) << error;
  EXPECT_NE(std::string(error).find("locked by another process"), std::string::npos) << error;
  EXPECT_EQ(wall_record::trouble(), wall_record::Trouble::locked);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(wall_record::add(line, error, sizeof error)) << error;
}

TEST_F(WallRecord, MatchesARecoveredLineByItsTextWhereverItCameIn) {
  auto add_recovered = [&](const char* text) {
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "%s", text);
    line.recovered = true;
    ASSERT_TRUE(wall_record::add(line, error, sizeof error)) << error;
  };
  add("A");
  add("B");
  add_recovered("X");
  add("C");
  add_recovered("X");
  struct Case {
    std::vector<const char*> wall;
    std::vector<int> found;  // 1 found as it came, 2 found as recovered, 0 not found
  };
  const Case cases[] = {
      // Taken in after B and C, the X between them is still theirs.
      {{"A", "X", "B", "C"}, {1, 2, 1, 1}},
      // Each recovered X serves one wall line, so a later open takes in nothing again.
      {{"X", "B", "X", "C"}, {2, 1, 2, 1}},
      {{"X", "X", "X"}, {0, 2, 2}},
      {{"C", "A"}, {0, 1}},
  };
  for (const Case& c : cases) {
    wall_record::Line out[10];
    bool found[10];
    ASSERT_TRUE(wall_record::match(c.wall.data(), static_cast<int>(c.wall.size()), 0, out, found,
                                   error, sizeof error))
        << error;
    for (size_t i = 0; i < c.wall.size(); ++i) {
      int got = !found[i] ? 0 : out[i].recovered ? 2 : 1;
      EXPECT_EQ(got, c.found[i]) << "wall line " << i << " \"" << c.wall[i] << "\"";
      if (found[i]) {
        EXPECT_STREQ(out[i].text, c.wall[i]);
      }
    }
  }
}

// DynamicUser's /var/lib/zvkline is a link to /var/lib/private/zvkline: links above the record
// are followed. A link in the record's own place, or in that of its -wal or -shm, could send a
// write elsewhere, and is refused by every kind of open.
TEST_F(WallRecord, OpensThroughLinksAboveItAndRefusesOneInItsPlace) {
  wall_record::close();
  std::string real = dir + "/private/zvkline";
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, dir + "/zvkline");
  std::string through = dir + "/zvkline/ZVK!LINE.DB";
  ASSERT_TRUE(wall_record::open(through.c_str(), error, sizeof error)) << error;
  add("through the link");
  wall_record::close();
  EXPECT_EQ(temp_dir::names(real), std::vector<std::string>{"ZVK!LINE.DB"})
      << "made whole in its place: no temporary file, no -wal left";
  std::string header = temp_dir::read_file(real + "/ZVK!LINE.DB").substr(18, 2);
  EXPECT_EQ(header, std::string("\x02\x02")) << "a WAL record from its first byte";
  bool missing = false;
  ASSERT_TRUE(wall_record::look(through.c_str(), missing, error, sizeof error)) << error;
  wall_record::Line got[2];
  ASSERT_EQ(wall_record::newest(got, 2, false, error, sizeof error), 1);
  EXPECT_STREQ(got[0].text, "through the link");
  wall_record::close();

  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(std::string("a link in the place of ZVK!LINE.DB") + suffix);
    std::string place = dir + "/place";
    temp_dir::remove(place);
    std::filesystem::create_directory(place);
    std::string record = place + "/ZVK!LINE.DB";
    if (suffix[0] != '\0') {
      ASSERT_TRUE(wall_record::open(record.c_str(), error, sizeof error)) << error;
      wall_record::close();
    }
    std::string victim = dir + "/victim";
    temp_dir::write_file(victim, "the sysop's own");
    std::filesystem::create_symlink(victim, record + suffix);
    EXPECT_FALSE(wall_record::open(record.c_str(), error, sizeof error));
    EXPECT_NE(std::string(error).find("is a symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(wall_record::open_existing(record.c_str(), missing, error, sizeof error));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(wall_record::look(record.c_str(), missing, error, sizeof error));
    EXPECT_NE(std::string(error).find("is a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(temp_dir::read_file(victim), "the sysop's own");
  }
}

TEST_F(WallRecord, ARecordOfTheFirstVersionOpensAndKeepsItsRows) {
  wall_record::close();
  std::string old = dir + "/old.db";
  ASSERT_TRUE(run_sql(old, std::string("PRAGMA journal_mode = WAL;") + first_version_tables +
                               "INSERT INTO lines(text, added, written, author, node) VALUES"
                               " (x'6f6c64206c696e65', 1600000000, 1600000000, x'416e6e', 2);"));
  std::string before = temp_dir::read_file(old);
  // A look reads it as it is and changes nothing, not even its version.
  bool missing = false;
  ASSERT_TRUE(wall_record::look(old.c_str(), missing, error, sizeof error)) << error;
  wall_record::Line got[4];
  ASSERT_EQ(wall_record::newest(got, 4, true, error, sizeof error), 1) << error;
  EXPECT_STREQ(got[0].text, "old line");
  EXPECT_STREQ(got[0].author, "Ann");
  EXPECT_FALSE(got[0].recovered);
  wall_record::close();
  EXPECT_EQ(temp_dir::read_file(old), before);
  EXPECT_EQ(user_version(old), 1);
  // A writer brings it up and keeps its row.
  ASSERT_TRUE(wall_record::open(old.c_str(), error, sizeof error)) << error;
  wall_record::Line line;
  std::snprintf(line.text, sizeof line.text, "taken in");
  line.recovered = true;
  ASSERT_TRUE(wall_record::add(line, error, sizeof error)) << error;
  wall_record::close();
  EXPECT_EQ(user_version(old), 2);
  // A doorhost of the first version still adds to it as it did.
  ASSERT_TRUE(run_sql(old,
                      "INSERT INTO lines(text, added, written, author, source, origin, msgid,"
                      " remote, node, peer) VALUES(x'6e6577', 1, 1, x'', x'', '', '', 0, -1,"
                      " '')"));
  ASSERT_TRUE(wall_record::open_existing(old.c_str(), missing, error, sizeof error)) << error;
  ASSERT_EQ(wall_record::newest(got, 4, true, error, sizeof error), 3) << error;
  EXPECT_STREQ(got[2].text, "old line");
  EXPECT_EQ(got[2].node, 2);
  EXPECT_FALSE(got[2].recovered);
  EXPECT_TRUE(got[1].recovered);
  EXPECT_FALSE(got[0].recovered);
}

TEST_F(WallRecord, ADamagedRecordIsToldAndNotChanged) {
  for (int i = 1; i <= 12; ++i) add("line " + std::to_string(i));
  wall_record::close();
  damage_page_two(path);
  std::string damaged = temp_dir::read_file(path);
  using Open = std::function<bool()>;
  bool missing = false;
  const std::pair<const char*, Open> opens[] = {
      {"open", [&] { return wall_record::open(path.c_str(), error, sizeof error); }},
      {"open_existing",
       [&] { return wall_record::open_existing(path.c_str(), missing, error, sizeof error); }},
      {"look", [&] { return wall_record::look(path.c_str(), missing, error, sizeof error); }},
  };
  for (const auto& [name, open] : opens) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(open());
    EXPECT_EQ(wall_record::trouble(), wall_record::Trouble::damaged);
    EXPECT_NE(std::string(error).find("record " + path + ": it is damaged: "), std::string::npos)
        << error;
    EXPECT_NE(std::string(error).find("page 2"), std::string::npos) << error;
    EXPECT_FALSE(wall_record::is_open());
  }
  EXPECT_EQ(temp_dir::read_file(path), damaged) << "nothing written into the damaged file";
}

// Another process's change in progress: the message names it by its PID and program.
TEST_F(WallRecord, ARecordLockedByAnotherProcessNamesIt) {
  wall_record::close();  // no connection is carried across the fork
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t holder = fork();
  if (holder == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char ok = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    char end;
    if (read(done[0], &end, 1) < 0) _exit(1);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
  wall_record::set_busy_timeout_ms(100);
  wall_record::Line line;
  EXPECT_FALSE(wall_record::add(line, error, sizeof error));
  EXPECT_NE(
      std::string(error).find("locked by another process (PID " + std::to_string(holder) + ", "),
      std::string::npos)
      << error;
  char end = 1;
  EXPECT_EQ(write(done[1], &end, 1), 1);
  waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(WallRecord, AReadOnlyRecordOrDataDirectoryIsToldAsSuch) {
  wall_record::close();
  struct Case {
    const char* what;
    std::string made_read_only;
    const char* cause;
  };
  const Case cases[] = {
      {"the file", path, "the file is read-only"},
      {"the data directory", dir, "the data directory is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A record closed as a writer closes it: no -wal and no -shm beside it.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    ASSERT_TRUE(wall_record::open(path.c_str(), error, sizeof error)) << error;
    add("kept");
    wall_record::close();
    if (!temp_dir::set_read_only(c.made_read_only, true))
      GTEST_SKIP() << "this file system cannot make a file read-only for root (no immutable flag)";
    bool opened = wall_record::open(path.c_str(), error, sizeof error);
    wall_record::Line line;
    std::snprintf(line.text, sizeof line.text, "refused");
    bool added = opened && wall_record::add(line, error, sizeof error);
    wall_record::close();
    ASSERT_TRUE(temp_dir::set_read_only(c.made_read_only, false));
    EXPECT_FALSE(added);
    EXPECT_NE(std::string(error).find(c.cause), std::string::npos) << error;
  }
}

// A real full file system: a small tmpfs in a mount namespace of a child process of its own.
TEST_F(WallRecord, AFullDiskIsToldAsSuch) {
  wall_record::close();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    auto say = [&](const std::string& text) {
      ssize_t wrote = write(out[1], text.data(), text.size());
      _exit(wrote < 0 ? 1 : 0);
    };
    std::string small = dir + "/small";
    mkdir(small.c_str(), 0700);
    // Root has its own mount namespace; anyone else a user namespace that owns one, where he
    // stays who he is.
    bool root = geteuid() == 0;
    std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    auto map = [](const char* file, const std::string& line) {
      int fd = open(file, O_WRONLY);
      bool done = fd >= 0 && write(fd, line.data(), line.size()) == ssize_t(line.size());
      if (fd >= 0) close(fd);
      return done;
    };
    if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        (!root && !(map("/proc/self/setgroups", "deny") &&
                    map("/proc/self/uid_map", uid + " " + uid + " 1") &&
                    map("/proc/self/gid_map", gid + " " + gid + " 1"))) ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
      say(std::string("skip: no tmpfs of its own: ") + std::strerror(errno));
    std::string record = small + "/ZVK!LINE.DB";
    char message[1024] = {};
    if (!wall_record::open(record.c_str(), message, sizeof message)) say(message);
    // The rest of the space taken.
    int fill = open((small + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string block(4096, 'f');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
    wall_record::Line line;
    for (int i = 0; i < 1000; ++i) {
      std::snprintf(line.text, sizeof line.text, "line %d %s", i, std::string(400, 'x').c_str());
      if (!wall_record::add(line, message, sizeof message)) say(message);
    }
    say("every line went in");
  }
  close(out[1]);
  std::string told;
  char bytes[1024];
  ssize_t got;
  while ((got = read(out[0], bytes, sizeof bytes)) > 0) told.append(bytes, got);
  close(out[0]);
  waitpid(child, nullptr, 0);
  if (told.rfind("skip: ", 0) == 0) GTEST_SKIP() << told;
  EXPECT_NE(told.find("record " + dir + "/small/ZVK!LINE.DB: "), std::string::npos) << told;
  EXPECT_NE(told.find(": the disk is full"), std::string::npos) << told;
}

}  // namespace
