// Thirty callers add one line each at the same moment, once as telnet callers of one server and
// once as thirty `doorhost stdio` visits started together. The order in which they stored comes
// from the kernel: every store renames a temporary file named after its process into the wall,
// and inotify reports those renames in order. The wall must then hold exactly the ten newest
// of the thirty lines in that order, each line whole. And ten first visits of a data directory
// that is not there yet, each adding its line as soon as it can: all of them are recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;

constexpr int callers = 30;
const std::string down = "\x1b[B", enter = "\r", frame = "\xfe[\"";
const char wall_name[] = "ZVK!LINE.DAT";

std::string line_of(int caller) {
  return "caller " + std::to_string(caller) + " was here";
}

// The renames into the wall, in the order the kernel made them: the process id of each store.
class StoreWatch {
 public:
  explicit StoreWatch(const std::string& dir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~StoreWatch() { close(fd_); }

  // Reads what has come; gives the stores (renames whose target is the wall) so far.
  const std::vector<long>& stores() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        std::string name = event->len > 0 ? event->name : "";
        if (event->mask & IN_MOVED_FROM) from_[event->cookie] = name;
        if ((event->mask & IN_MOVED_TO) && name == wall_name) {
          // The temporary file is "ZVK!LINE.DAT.<pid>-<n>.tmp".
          const std::string& source = from_[event->cookie];
          size_t dot = std::strlen(wall_name) + 1;
          stores_.push_back(source.size() > dot ? std::atol(source.c_str() + dot) : -1);
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return stores_;
  }

 private:
  int fd_ = -1;
  std::map<uint32_t, std::string> from_;
  std::vector<long> stores_;
};

// A `doorhost stdio` visit on pipes: what the test types, and what the door shows.
struct Visit {
  Process process;
  int to = -1, from = -1;
  std::string text;
};

bool start_stdio(Visit& visit, const std::string& data, const std::string& run) {
  int to_door[2], from_door[2];
  if (pipe2(to_door, O_CLOEXEC) != 0 || pipe2(from_door, O_CLOEXEC) != 0) return false;
  std::vector<std::string> arguments = {"stdio", "--delay-scale", "0"};
  for (const std::string& option : door_options(data, run)) arguments.push_back(option);
  bool started = visit.process.start(arguments, to_door[0], from_door[1]);
  close(to_door[0]);
  close(from_door[1]);
  visit.to = to_door[1];
  visit.from = from_door[0];
  return started;
}

class DoorhostConcurrentWall : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);
    dir = temp_dir::make();
    ASSERT_FALSE(dir.empty());
    data = dir + "/data";
    run = dir + "/run";
    mkdir(data.c_str(), 0700);
    for (int i = 1; i <= 10; ++i) initial += "old " + std::to_string(i) + "\r\n";
    temp_dir::write_file(data + "/" + wall_name, initial);
  }
  void TearDown() override { temp_dir::remove(dir); }

  // The wall after the stores in `order` (process ids) of the lines in `line_by_pid`.
  void expect_newest_ten(const std::vector<long>& order,
                         const std::map<long, std::string>& line_by_pid) {
    ASSERT_EQ(order.size(), static_cast<size_t>(callers)) << "one store per caller";
    std::vector<std::string> lines;
    for (long pid : order) {
      auto found = line_by_pid.find(pid);
      ASSERT_NE(found, line_by_pid.end()) << "a store by an unknown process " << pid;
      lines.push_back(found->second);
    }
    std::string expected;
    for (int i = callers - 10; i < callers; ++i) expected += lines[i] + "\r\n";
    EXPECT_EQ(temp_dir::read_file(data + "/" + wall_name), expected);
    // The record's write-ahead files may stay when two visits close it at the same moment
    // (neither was the last to see it open); SQLite takes them up at the next open.
    std::vector<std::string> left = temp_dir::names(data);
    std::erase(left, "ZVK!LINE.DB-shm");
    std::erase(left, "ZVK!LINE.DB-wal");
    EXPECT_EQ(left, (std::vector<std::string>{"ZVK!LINE.DAT", "ZVK!LINE.DAT.lock", "ZVK!LINE.DB"}))
        << "the wall, its lock file and its record, no leftovers";
  }

  std::string dir, data, run, initial;
};

TEST_F(DoorhostConcurrentWall, ThirtyTelnetCallersAddingAtOnceLoseNoLine) {
  Server server;
  ASSERT_TRUE(server.start_server(
      {"--delay-scale", "0", "--nodes", "40", "--nodes-per-address", "0"}, data, run))
      << server.log;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::string why;
  ASSERT_TRUE(callers_at_line_input(server.port, callers, clients, why)) << why;

  // Which node process serves which caller: the status files name the caller's port.
  std::map<int, long> pid_by_port;
  for (long pid : node_pids(run)) {
    std::string status = temp_dir::read_file(run + "/node." + std::to_string(pid));
    size_t at = status.find("peer 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << status;
    pid_by_port[std::atoi(status.c_str() + at + 15)] = pid;
  }
  std::map<long, std::string> line_by_pid;
  for (int i = 0; i < callers; ++i) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(clients[i]->fd, reinterpret_cast<sockaddr*>(&local), &length);
    ASSERT_EQ(pid_by_port.count(ntohs(local.sin_port)), 1u);
    line_by_pid[pid_by_port[ntohs(local.sin_port)]] = line_of(i + 1);
  }

  StoreWatch watch(data);
  for (int i = 0; i < callers; ++i) clients[i]->send(line_of(i + 1) + "\r");
  for (int i = 0; i < callers; ++i) {
    // The door shows the wall again with its line, then its menu: leave.
    ASSERT_TRUE(clients[i]->wait_text(line_of(i + 1)));
    size_t seen = clients[i]->text.rfind(line_of(i + 1));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clients[i]->text.find("leave", seen) == std::string::npos &&
           std::chrono::steady_clock::now() < end)
      clients[i]->read_some(20);
    clients[i]->send(down + down + enter);
  }
  for (auto& client : clients) ASSERT_TRUE(client->wait_closed());
  for (int i = 0; i < callers; ++i) ASSERT_TRUE(server.wait_log("left the door"));
  expect_newest_ten(watch.stores(), line_by_pid);
}

TEST_F(DoorhostConcurrentWall, ThirtyStdioVisitsStartedTogetherLoseNoLine) {
  std::vector<std::unique_ptr<Visit>> visits;
  std::map<long, std::string> line_by_pid;
  for (int i = 0; i < callers; ++i) {
    auto visit = std::make_unique<Visit>();
    ASSERT_TRUE(start_stdio(*visit, data, run));
    line_by_pid[visit->process.pid] = line_of(i + 1);
    visits.push_back(std::move(visit));
  }
  auto read_until = [](Visit& v, const std::string& what, size_t from) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
    while (v.text.find(what, from) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd waiting{v.from, POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      char bytes[8192];
      ssize_t got = read(v.from, bytes, sizeof bytes);
      if (got <= 0) break;
      v.text.append(bytes, static_cast<size_t>(got));
    }
    return v.text.find(what, from) != std::string::npos;
  };
  auto say = [](Visit& v, const std::string& bytes) {
    ssize_t sent = write(v.to, bytes.data(), bytes.size());
    (void)sent;
  };
  for (auto& v : visits) {
    ASSERT_TRUE(read_until(*v, "leave", 0));
    say(*v, enter);
  }
  for (auto& v : visits) ASSERT_TRUE(read_until(*v, frame, 0));

  StoreWatch watch(data);
  for (int i = 0; i < callers; ++i) say(*visits[i], line_of(i + 1) + "\r\n");
  for (int i = 0; i < callers; ++i) {
    Visit& v = *visits[i];
    ASSERT_TRUE(read_until(v, line_of(i + 1), 0));
    ASSERT_TRUE(read_until(v, "leave", v.text.rfind(line_of(i + 1))));
    say(v, down + down + enter);
  }
  for (auto& v : visits) {
    int status = v->process.finish();
    ASSERT_TRUE(WIFEXITED(status)) << v->process.log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << v->process.log;
    close(v->to);
    close(v->from);
  }
  expect_newest_ten(watch.stores(), line_by_pid);
}

// The record is made by the first of them while the others start, open it and store: none
// of them may find it half made or locked.
TEST_F(DoorhostConcurrentWall, TenFirstVisitsOfAFreshDataDirectoryAreAllRecorded) {
  constexpr int first_visits = 10;
  std::string fresh = dir + "/fresh/zvkline";
  std::vector<std::unique_ptr<Visit>> visits;
  for (int i = 0; i < first_visits; ++i) {
    visits.push_back(std::make_unique<Visit>());
    ASSERT_TRUE(start_stdio(*visits.back(), fresh, run));
  }
  // Each visit on its own: a menu, the line, the menu again, leave, as fast as it goes.
  std::vector<int> step(first_visits, 0);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
  auto say = [](Visit& v, const std::string& bytes) {
    ssize_t sent = write(v.to, bytes.data(), bytes.size());
    (void)sent;
  };
  int done = 0;
  while (done < first_visits && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> waiting;
    for (auto& v : visits) waiting.push_back({v->from, POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), 20) <= 0) continue;
    for (int i = 0; i < first_visits; ++i) {
      Visit& v = *visits[i];
      if (step[i] == 3 || !(waiting[i].revents & (POLLIN | POLLHUP))) continue;
      char bytes[8192];
      ssize_t got = read(v.from, bytes, sizeof bytes);
      if (got > 0) v.text.append(bytes, static_cast<size_t>(got));
      if (step[i] == 0 && v.text.find("leave") != std::string::npos) {
        say(v, enter);
        step[i] = 1;
      } else if (step[i] == 1 && v.text.find(frame) != std::string::npos) {
        v.text.clear();
        say(v, line_of(i + 1) + "\r\n");
        step[i] = 2;
      } else if (step[i] == 2 && v.text.find(line_of(i + 1)) != std::string::npos &&
                 v.text.find("leave", v.text.rfind(line_of(i + 1))) != std::string::npos) {
        say(v, down + down + enter);
        step[i] = 3;
        ++done;
      }
    }
  }
  ASSERT_EQ(done, first_visits) << "every visit came to add its line and leave";
  for (auto& v : visits) {
    int status = v->process.finish();
    ASSERT_TRUE(WIFEXITED(status)) << v->process.log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << v->process.log;
    EXPECT_EQ(v->process.log, "") << "nothing to tell";
    close(v->to);
    close(v->from);
  }
  auto [history, status] = run_plain({"wall", "history", "--data-dir", fresh});
  EXPECT_EQ(status, 0) << history;
  for (int i = 1; i <= first_visits; ++i)
    EXPECT_NE(history.find("        " + line_of(i) + "\n"), std::string::npos) << history;
}

}  // namespace
