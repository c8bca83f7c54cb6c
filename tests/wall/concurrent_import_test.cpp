// Thirty telnet callers add a line each at the same moment while other boards' posts arrive:
// a tosser keeps putting posts into the area and `doorhost interbbs import` runs after each,
// beside the server's own watch on the area and the callers' own posts going into it. No line
// may be lost or shown twice: the record holds each caller's line and each post's line exactly
// once, and the wall file is the record's ten newest lines in the record's order.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/wall/wall_record.h"
#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/wall/ftn_board.h"

namespace {

using namespace net_fixture;

constexpr int callers = 30;
constexpr int posts = 12;
const std::string down = "\x1b[B", enter = "\r", frame = "\xfe[\"";

std::string line_of(int caller) {
  return "caller " + std::to_string(caller) + " was here";
}

std::string post_of(int post) {
  return "post " + std::to_string(post) + " from afar";
}

TEST(WallConcurrentImport, ThirtyCallersAddingWhilePostsArriveLoseNoLineAndShowNoneTwice) {
  signal(SIGPIPE, SIG_IGN);
  ftn_board::Board board;
  ASSERT_TRUE(
      ftn_board::make(board, "Board A", "99:1/1", false, {"99:1/2"}, ftn_board::Sending::none));
  std::string data = board.data_dir(), run = board.dir + "/run";
  Server server;
  ASSERT_TRUE(server.start_server({"--delay-scale", "0", "--nodes", "40", "--nodes-per-address",
                                   "0", "--interbbs", board.link_file()},
                                  data, run))
      << server.log;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::string why;
  ASSERT_TRUE(callers_at_line_input(server.port, callers, clients, why)) << why;

  // The other boards' posts, each followed by an import, while the callers store.
  std::string import_failures;
  std::thread arrivals([&] {
    for (int i = 1; i <= posts; ++i) {
      ftn_board::Post post;
      post.from = "99:2/" + std::to_string(i);  // its own MSGID however fast they come
      post.lines = {post_of(i)};
      std::string output;
      if (!ftn_board::toss(board, post, output)) import_failures += output;
      int status = ftn_board::run(std::string("'") + DOORHOST_PATH + "' interbbs import" +
                                      " --interbbs " + board.link_file() + " --data-dir " + data,
                                  output);
      if (status != 0) import_failures += output;
    }
  });
  for (int i = 0; i < callers; ++i) clients[i]->send(line_of(i + 1) + "\r");
  for (int i = 0; i < callers; ++i) {
    ASSERT_TRUE(clients[i]->wait_text(line_of(i + 1)));
    size_t seen = clients[i]->text.rfind(line_of(i + 1));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clients[i]->text.find("leave", seen) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      clients[i]->read_some(20);
    clients[i]->send(down + down + enter);
  }
  arrivals.join();
  EXPECT_EQ(import_failures, "");
  for (auto& client : clients) ASSERT_TRUE(client->wait_closed());
  for (int i = 0; i < callers; ++i) ASSERT_TRUE(server.wait_log("left the door"));
  // One more import after everything: whatever is still unread comes in now.
  std::string output;
  ASSERT_EQ(ftn_board::run(std::string("'") + DOORHOST_PATH + "' interbbs import --interbbs " +
                               board.link_file() + " --data-dir " + data,
                           output),
            0)
      << output;

  char error[1024];
  bool missing = false;
  ASSERT_TRUE(
      wall_record::open_existing((data + "/ZVK!LINE.DB").c_str(), missing, error, sizeof error))
      << error;
  static wall_record::Line lines[wall_record::newest_limit];
  int got = wall_record::newest(lines, wall_record::newest_limit, true, error, sizeof error);
  wall_record::close();
  ASSERT_GE(got, 0) << error;
  std::map<std::string, int> times;
  for (int i = 0; i < got; ++i) ++times[lines[i].text];
  for (int i = 1; i <= callers; ++i) EXPECT_EQ(times[line_of(i)], 1) << line_of(i);
  for (int i = 1; i <= posts; ++i) EXPECT_EQ(times[post_of(i)], 1) << post_of(i);
  EXPECT_EQ(got, callers + posts) << "nothing else came onto the wall";
  std::string expected;
  for (int i = 9; i >= 0; --i) expected += std::string(lines[i].text) + "\r\n";
  EXPECT_EQ(temp_dir::read_file(data + "/ZVK!LINE.DAT"), expected);
  temp_dir::remove(board.dir);
}

}  // namespace
