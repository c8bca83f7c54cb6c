// The wall's record as the real program keeps it through trouble: a record with 3,000 random
// bytes in its page 2 is named by `doorhost check`, moved aside by the next visit (told once),
// and made again from the wall's lines with the visit's own; a line that missed the record (it
// was locked by another program, or read-only) is taken in at its next open, marked recovered;
// a data directory reached through a link keeps its record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;

const std::string down = "\x1b[B", enter = "\r", frame = "\xfe[\"";

struct Visited {
  int status = -1;
  std::string log;  // its standard error
};

// One `doorhost stdio` visit that adds `line` (none when empty) and leaves.
Visited visit(const std::string& data, const std::string& line) {
  Visited visited;
  int to_door[2], from_door[2];
  if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0) return visited;
  std::vector<std::string> arguments = {"stdio", "--delay-scale", "0"};
  for (const std::string& option : door_options(data, data + "/../run"))
    arguments.push_back(option);
  Process process;
  if (!process.start(arguments, to_door[0], from_door[1])) return visited;
  close(to_door[0]);
  close(from_door[1]);
  std::string text;
  auto read_until = [&](const std::string& what, size_t from) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
    while (text.find(what, from) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd waiting{from_door[0], POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      char bytes[8192];
      ssize_t got = read(from_door[0], bytes, sizeof bytes);
      if (got <= 0) break;
      text.append(bytes, static_cast<size_t>(got));
    }
    return text.find(what, from) != std::string::npos;
  };
  auto say = [&](const std::string& bytes) {
    ssize_t sent = write(to_door[1], bytes.data(), bytes.size());
    (void)sent;
  };
  bool ready = read_until("leave", 0);
  if (ready && !line.empty()) {
    say(enter);
    ready = read_until(frame, 0);
    size_t typed = text.size();
    say(line + "\r\n");
    ready = ready && read_until(line, typed) && read_until("leave", text.rfind(line));
  }
  say(down + down + enter);
  int status = process.finish();
  close(to_door[1]);
  close(from_door[0]);
  visited.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  visited.log = process.log;
  if (!ready) visited.log += "\n(the visit never came to its menu: " + text + ")";
  return visited;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The texts of `wall history`'s rows, the oldest first (each on its own line, indented).
std::vector<std::string> history_texts(const std::string& history) {
  std::vector<std::string> texts;
  for (size_t at = 0; at < history.size();) {
    size_t end = history.find('\n', at);
    if (end == std::string::npos) end = history.size();
    std::string row = history.substr(at, end - at);
    if (row.rfind("        ", 0) == 0) texts.push_back(row.substr(8));
    at = end + 1;
  }
  return texts;
}

class RecordMend : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    data = dir + "/data";
    record = data + "/ZVK!LINE.DB";
    mkdir(data.c_str(), 0700);
  }
  void TearDown() override {
    temp_dir::set_read_only(record, false);
    temp_dir::remove(dir);
  }
  std::pair<std::string, int> tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--data-dir", data});
    return run_plain(arguments);
  }
  std::pair<std::string, int> check() {
    return run_plain(
        {"check", "--settings", SAMPLE_SETTINGS, "--data-dir", data, "--door", ZVKLINE_PEX_PATH});
  }
  std::string dir, data, record;
};

TEST_F(RecordMend, ADamagedRecordIsNamedMovedAsideOnceAndMadeAgainFromTheWall) {
  for (int i = 1; i <= 12; ++i) {
    auto added =
        tool({"wall", "add", "sysop line " + std::to_string(i), "--settings", SAMPLE_SETTINGS});
    ASSERT_EQ(added.second, 0) << added.first;
  }
  // 3,000 random bytes into page 2, where the lines are, as a failing disk would leave them.
  std::string bytes = temp_dir::read_file(record);
  ASSERT_GE(bytes.size(), 8192u);
  std::mt19937 random(2028);
  for (size_t at = 8192 - 3000; at < 8192; ++at) bytes[at] = static_cast<char>(random() & 0xFF);
  int fd = open(record.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, bytes.data() + 8192 - 3000, 3000, 8192 - 3000), 3000);
  close(fd);
  const std::string damaged = temp_dir::read_file(record);

  // The check names the damage and leaves the file as it is.
  auto checked = check();
  EXPECT_EQ(checked.second, 1) << checked.first;
  EXPECT_NE(checked.first.find("record " + record + ": it is damaged: "), std::string::npos)
      << checked.first;
  EXPECT_NE(checked.first.find("page 2"), std::string::npos) << checked.first;
  EXPECT_NE(checked.first.find("the next visit (or doorhost wall) moves it aside"),
            std::string::npos);
  EXPECT_EQ(temp_dir::read_file(record), damaged);

  // The next visit: told once, with what to do; the line goes on the wall and into the record.
  Visited first = visit(data, "after the damage");
  EXPECT_EQ(first.status, 0) << first.log;
  EXPECT_EQ(count_of(first.log, "It was moved aside as " + record + ".damaged-"), 1u) << first.log;
  EXPECT_NE(first.log.find(".recover"), std::string::npos) << first.log;
  std::vector<std::string> aside;
  for (const std::string& name : temp_dir::names(data)) {
    if (name.rfind("ZVK!LINE.DB.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
        name.find("-shm") == std::string::npos)
      aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(temp_dir::read_file(data + "/" + aside[0]), damaged) << "moved, not written to";

  // The new record: the ten lines the wall had, authors unknown, then the visit's own; no
  // bogus row.
  auto history = tool({"wall", "history", "50"});
  EXPECT_EQ(history.second, 0) << history.first;
  std::vector<std::string> expected;
  for (int i = 3; i <= 12; ++i) expected.push_back("sysop line " + std::to_string(i));
  expected.push_back("after the damage");
  EXPECT_EQ(history_texts(history.first), expected) << history.first;
  EXPECT_EQ(count_of(history.first, "recovered from the wall  ?\n"), 10u) << history.first;
  EXPECT_NE(history.first.find("local, stdio  ?\n        after the damage"), std::string::npos)
      << history.first;
  checked = check();
  EXPECT_EQ(checked.second, 0) << checked.first;
  EXPECT_NE(checked.first.find("record " + record + " (11 lines)"), std::string::npos)
      << checked.first;
  Visited second = visit(data, "");
  EXPECT_EQ(second.status, 0) << second.log;
  EXPECT_EQ(second.log.find("moved aside"), std::string::npos) << "told once: " << second.log;
}

// A sysop's sqlite3 in the middle of a change holds the record; a read-only file refuses the
// line. Either way the line stays on the wall, the visit fails with the cause, and the record
// takes the line in once it can.
TEST_F(RecordMend, ALineThatMissedTheRecordIsTakenInAtItsNextOpen) {
  struct Case {
    const char* what;
    std::function<bool()> block;
    std::function<void()> unblock;
    const char* cause;
  };
  sqlite3* other = nullptr;
  const Case cases[] = {
      {"locked by another program",
       [&] {
         return sqlite3_open(record.c_str(), &other) == SQLITE_OK &&
                sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
       },
       [&] {
         sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(other);
       },
       "the database stayed locked by another process"},
      {"read-only", [&] { return temp_dir::set_read_only(record, true); },
       [&] { temp_dir::set_read_only(record, false); }, "the file is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_dir::remove(data);
    mkdir(data.c_str(), 0700);
    auto added = tool({"wall", "add", "recorded first", "--settings", SAMPLE_SETTINGS});
    ASSERT_EQ(added.second, 0) << added.first;
    if (!c.block()) GTEST_SKIP() << c.what << ": cannot be made so here";
    Visited missed = visit(data, "missed line");
    c.unblock();
    EXPECT_EQ(missed.status, 1) << missed.log;
    EXPECT_NE(missed.log.find("the line is on the wall but not in its record: record " + record),
              std::string::npos)
        << missed.log;
    EXPECT_NE(missed.log.find(c.cause), std::string::npos) << missed.log;

    auto checked = check();
    EXPECT_EQ(checked.second, 1) << checked.first;
    EXPECT_NE(checked.first.find("wall line 10 is not in it"), std::string::npos) << checked.first;
    Visited next = visit(data, "");
    EXPECT_EQ(next.status, 0) << next.log;
    EXPECT_NE(next.log.find("took in 1 line of the wall that it lacked"), std::string::npos)
        << next.log;
    auto history = tool({"wall", "history"});
    EXPECT_EQ(history.second, 0) << history.first;
    EXPECT_EQ(history_texts(history.first),
              (std::vector<std::string>{"recorded first", "missed line"}))
        << history.first;
    EXPECT_NE(history.first.find("recovered from the wall  ?\n        missed line"),
              std::string::npos)
        << history.first;
    Visited again = visit(data, "");
    EXPECT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(again.log.find("took in"), std::string::npos) << "taken in once: " << again.log;
  }
}

// DynamicUser's state directory is a link; so is a sysop's `ln -s real link`.
TEST_F(RecordMend, AVisitThroughALinkedDataDirectoryRecordsItsLine) {
  std::string real = dir + "/private/zvkline";
  std::filesystem::create_directories(real);
  std::string linked = dir + "/zvkline";
  std::filesystem::create_directory_symlink(real, linked);
  Visited through = visit(linked, "through the link");
  EXPECT_EQ(through.status, 0) << through.log;
  EXPECT_EQ(through.log, "");
  auto history = run_plain({"wall", "history", "--data-dir", linked});
  EXPECT_EQ(history.second, 0) << history.first;
  EXPECT_EQ(history_texts(history.first), std::vector<std::string>{"through the link"})
      << history.first;
  struct stat info {};
  EXPECT_EQ(lstat((real + "/ZVK!LINE.DB").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
