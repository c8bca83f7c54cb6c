// The wall's record in-process: lines kept byte for byte, MSGIDs taken once, read positions per
// area, the match of the ten wall lines to their record lines, and the messages for a record
// that is no database or that another process holds locked.

#include "doorhost/wall/wall_record.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/doorhost/temp_dir.h"

namespace {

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
  EXPECT_NE(std::string(error).find("corrupt or not a wall record"), std::string::npos) << error;
  EXPECT_EQ(temp_dir::read_file(bogus), std::string(4096, 'x')) << "nothing overwritten";
  bool missing = false;
  EXPECT_FALSE(
      wall_record::open_existing((dir + "/none.db").c_str(), missing, error, sizeof error));
  EXPECT_TRUE(missing);
  EXPECT_EQ(temp_dir::count_entries(dir), 2) << "no record made by a look";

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
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(wall_record::add(line, error, sizeof error)) << error;
}

}  // namespace
