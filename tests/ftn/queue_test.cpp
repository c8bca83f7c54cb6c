// The queue of posts beside the area and its sender: a post kept while the tosser holds the base
// or the mailer the node, and written once when they let go; a write cut short by a crash looked
// up in the area rather than made twice; one sender per area; a damaged queue or a FIFO in its
// place told and never written over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/wall/ftn/ftn_message.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/ftn/ftn_fixture.h"

namespace {

using interbbs::AreaFormat;

std::vector<std::string> logged;

void keep_line(const char* line, void*) {
  logged.push_back(line);
}

std::string all_logged() {
  std::string text;
  for (const std::string& line : logged) text += line + "\n";
  return text;
}

// A link for packets to 99:1/2 from an area in `format` below `root`.
interbbs::Link packet_link(const std::string& root, AreaFormat format) {
  std::string area = root + (format == AreaFormat::msg ? "/msg" : "/fsx_dat");
  if (format == AreaFormat::msg) mkdir(area.c_str(), 0755);
  mkdir((root + "/out").c_str(), 0755);
  interbbs::Link link = ftn_fixture::make_link(format, area);
  link.export_to = interbbs::Export::packets;
  link.uplinks[0] = {99, 1, 2, 0};
  link.uplink_count = 1;
  std::snprintf(link.outbound, sizeof link.outbound, "%s/out", root.c_str());
  return link;
}

std::string queued(const interbbs::Link& link, const char* text) {
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  EXPECT_TRUE(interbbs::new_msgid(link, msgid, sizeof msgid, error, sizeof error)) << error;
  EXPECT_TRUE(interbbs::queue_post(link, "Q", text, msgid, error, sizeof error)) << error;
  return msgid;
}

// How many of the area's messages carry `msgid`.
int in_area(const interbbs::Link& link, const std::string& msgid) {
  unsigned long long position = 0;
  int found = 0;
  for (const interbbs::Post& post : ftn_fixture::read_new(link, position).posts)
    found += msgid == post.msgid;
  return found;
}

size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

class Queue : public testing::TestWithParam<AreaFormat> {
 protected:
  void SetUp() override { logged.clear(); }
};

class QueueJam : public testing::Test {
 protected:
  void SetUp() override { logged.clear(); }
  void TearDown() override { interbbs::limit_lock_waits(-1); }
};

TEST_P(Queue, ACutShortWriteIsLookedUpInTheAreaNotWrittenAgain) {
  ftn_fixture::TempRoot root;
  interbbs::Link link = packet_link(root.path, GetParam());
  link.export_to = interbbs::Export::tosser;
  link.uplink_count = 0;
  char written[interbbs::msgid_limit] = {}, error[8192] = {};
  ASSERT_TRUE(interbbs::post_line(link, "W", "in the area already", written, sizeof written, error,
                                  sizeof error))
      << error;
  // As a sender that died after writing one post and before writing another leaves its queue:
  // both begun, neither settled.
  interbbs::QueuedPost posts[2];
  std::snprintf(posts[0].msgid, sizeof posts[0].msgid, "%s", written);
  std::snprintf(posts[0].text, sizeof posts[0].text, "in the area already");
  std::snprintf(posts[1].msgid, sizeof posts[1].msgid, "99:1/1 0000beef");
  std::snprintf(posts[1].text, sizeof posts[1].text, "not in it yet");
  for (interbbs::QueuedPost& post : posts) post.attempts = 1, post.settled = 0;
  char folder[interbbs::path_limit];
  interbbs::watch_path(link, folder, sizeof folder);
  temp_dir::write_file(std::string(folder) + "/" + interbbs::queue_name,
                       std::string(reinterpret_cast<const char*>(posts), sizeof posts));
  ASSERT_TRUE(interbbs::queue_waiting(link));
  interbbs::SendResult result;
  EXPECT_TRUE(interbbs::send_queued(link, result, keep_line, nullptr)) << all_logged();
  EXPECT_EQ(result.sent, 2);
  EXPECT_EQ(result.waiting, 0);
  EXPECT_EQ(in_area(link, written), 1) << "found, not written twice";
  EXPECT_EQ(in_area(link, "99:1/1 0000beef"), 1);
  EXPECT_FALSE(interbbs::queue_waiting(link));
}

// A JAM base, since a *.MSG area has no lock to hold.
TEST_F(QueueJam, APostWaitsForALockedBaseAndLeavesOnceWhenItIsFree) {
  ftn_fixture::TempRoot root;
  interbbs::Link link = packet_link(root.path, AreaFormat::jam);
  char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
  ASSERT_TRUE(
      interbbs::post_line(link, "A", "makes the base", msgid, sizeof msgid, error, sizeof error));
  std::string mine = queued(link, "waits for the lock");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {  // a tosser at work on the base for a while
    int fd = open((std::string(link.area) + ".jhr").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_len = 1;
    fcntl(fd, F_SETLK, &lock);
    ssize_t put = write(ready[1], "x", 1);
    (void)put;
    usleep(2500 * 1000);
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  interbbs::limit_lock_waits(100);
  interbbs::SendResult result;
  EXPECT_TRUE(interbbs::send_queued(link, result, keep_line, nullptr)) << all_logged();
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(result.sent, 1);
  EXPECT_EQ(result.waiting, 0);
  EXPECT_EQ(count(all_logged(), "InterBBS: the post " + mine + " waits: "), 1u) << all_logged();
  EXPECT_NE(all_logged().find("locked by another program (process " + std::to_string(holder)),
            std::string::npos)
      << all_logged();
  EXPECT_EQ(in_area(link, mine), 1);
  EXPECT_EQ(count(temp_dir::read_file(root.path + "/out/00010002.out"), "\x01MSGID: " + mine), 1u)
      << "the packet went at once, and once";
}

TEST_P(Queue, APostWaitsForTheMailersSessionWithTheNode) {
  ftn_fixture::TempRoot root;
  interbbs::Link link = packet_link(root.path, GetParam());
  std::string busy = root.path + "/out/00010002.bsy";
  temp_dir::write_file(busy, "4242\n");  // binkd in a session with 99:1/2
  std::string mine = queued(link, "waits for the session");
  std::thread session([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::filesystem::remove(busy);
  });
  interbbs::SendResult result;
  bool sent = interbbs::send_queued(link, result, keep_line, nullptr);
  session.join();
  EXPECT_TRUE(sent) << all_logged();
  EXPECT_EQ(result.sent, 1);
  EXPECT_NE(all_logged().find(busy + ": the node is busy"), std::string::npos) << all_logged();
  EXPECT_EQ(count(temp_dir::read_file(root.path + "/out/00010002.out"), "\x01MSGID: " + mine), 1u);
  EXPECT_EQ(in_area(link, mine), 1) << "the area's message is written at once";
  EXPECT_FALSE(std::filesystem::exists(busy)) << "our own flag is gone too";
}

TEST_P(Queue, OneSenderAtATimePerArea) {
  ftn_fixture::TempRoot root;
  interbbs::Link link = packet_link(root.path, GetParam());
  std::string mine = queued(link, "for whoever sends");
  char folder[interbbs::path_limit];
  interbbs::watch_path(link, folder, sizeof folder);
  std::string lock = std::string(folder) + "/.zvkline-send.lock";
  int other = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(flock(other, LOCK_EX), 0);  // another sender at work
  interbbs::SendResult result;
  EXPECT_TRUE(interbbs::send_queued(link, result, keep_line, nullptr));
  EXPECT_TRUE(result.busy);
  EXPECT_EQ(in_area(link, mine), 0) << "left to the sender at work";
  EXPECT_TRUE(interbbs::queue_waiting(link));
  close(other);
  EXPECT_TRUE(interbbs::send_queued(link, result, keep_line, nullptr)) << all_logged();
  EXPECT_FALSE(result.busy);
  EXPECT_EQ(result.sent, 1);
  EXPECT_EQ(in_area(link, mine), 1);
}

TEST_P(Queue, ADamagedQueueOrAFifoInItsPlaceIsToldAndLeftAlone) {
  for (bool fifo : {false, true}) {
    ftn_fixture::TempRoot root;
    interbbs::Link link = packet_link(root.path, GetParam());
    char folder[interbbs::path_limit];
    interbbs::watch_path(link, folder, sizeof folder);
    std::string path = std::string(folder) + "/" + interbbs::queue_name;
    const std::string damaged(100, 'Z');
    if (fifo)
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else
      temp_dir::write_file(path, damaged);
    char msgid[interbbs::msgid_limit] = {}, error[8192] = {};
    ASSERT_TRUE(interbbs::new_msgid(link, msgid, sizeof msgid, error, sizeof error));
    EXPECT_FALSE(interbbs::queue_post(link, "Q", "not taken", msgid, error, sizeof error));
    EXPECT_NE(std::string(error).find(path), std::string::npos) << error;
    EXPECT_NE(std::string(error).find(fifo ? "it is a FIFO" : "the post queue is damaged"),
              std::string::npos)
        << error;
    EXPECT_TRUE(interbbs::queue_waiting(link)) << "the sysop hears of it";
    logged.clear();
    interbbs::SendResult result;
    EXPECT_FALSE(interbbs::send_queued(link, result, keep_line, nullptr));
    EXPECT_NE(all_logged().find(path), std::string::npos) << all_logged();
    if (!fifo) {
      EXPECT_EQ(temp_dir::read_file(path), damaged) << "never written over";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Queue, testing::Values(AreaFormat::msg, AreaFormat::jam),
                         [](const testing::TestParamInfo<AreaFormat>& info) {
                           return std::string(info.param == AreaFormat::msg ? "msg" : "jam");
                         });

}  // namespace
