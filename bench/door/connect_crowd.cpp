// Benchmark: crowds of callers connecting at the same moment, and a thousand idle nodes.
//  - 200 and 1,000 callers start their connects at once against `doorhost telnet` and, in the
//    same series and interleaved with it (A B A B ...), against inetutils telnetd behind socat
//    with a listen backlog of 512: connect time and first byte, p50 and p99, and the connects
//    that the kernel had to retry (a dropped SYN costs a caller a second). Target: no retried
//    connect, first-byte p99 within 2x of the reference's.
//  - the 1,000 doorhost callers then idle, half in the menu and half at the line input, beside
//    the reference's 1,000 idle sessions: CPU (from /proc/PID/schedstat) and wake-ups a second
//    (voluntary context switches from /proc/PID/status) per node in each place and in all.
//    Target: at most 0.01% of a core per idle node, the thousand under 10% of one core.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/door/node_bench.h"

namespace {

using clock_type = std::chrono::steady_clock;
using node_bench::children_of;
using node_bench::free_port;
using node_bench::ms_between;
using node_bench::percentile;
using node_bench::read_log_until;

constexpr int crowd_sizes[] = {200, 1000};
constexpr int rounds = 3;
constexpr int wait_ms = 30000;
constexpr double idle_seconds = 10.0;
constexpr double idle_node_target_percent = 0.01;
constexpr double idle_all_target_percent = 10.0;
constexpr int reference_backlog = 512;
const char* const input_shown = "\xfe[\"";  // the door's line input field is drawn

struct Spread {
  double min, median, max;
};
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {0, 0, 0};
  return {values.front(), values[values.size() / 2], values.back()};
}

// A server under test: a process whose log (stderr) is drained by a thread.
struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string dir, run_dir;
};

bool start_doorhost(Server& server) {
  char dir[] = "/tmp/doorhost-crowd-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  server.dir = dir;
  server.run_dir = server.dir + "/run";
  int err[2];
  if (pipe(err) != 0) return false;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    std::string data = server.dir + "/data";
    // The crowd comes from one address: no share per address.
    execl(DOORHOST_PATH, DOORHOST_PATH, "telnet", "--listen", "127.0.0.1:0", "--nodes", "1024",
          "--nodes-per-address", "0", "--delay-scale", "0", "--door", ZVKLINE_PEX_PATH,
          "--settings", SAMPLE_SETTINGS, "--data-dir", data.c_str(), "--run-dir",
          server.run_dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string log = read_log_until(err[0], "shared by all callers", 10000);
  const char* marker = "listening on 127.0.0.1:";
  size_t at = log.find(marker);
  if (at == std::string::npos) return false;
  server.port = std::atoi(log.c_str() + at + std::strlen(marker));
  return server.port > 0;
}

// The reference: socat accepts with a backlog of 512 and runs telnetd for each caller, with
// cat in place of the login program so that an idle session is a blocked read.
bool start_reference(Server& server) {
  server.port = free_port();
  server.pid = fork();
  if (server.pid == 0) {
    // socat reports every session's end as an error; its log is not wanted here.
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    std::string listen =
        "TCP-LISTEN:" + std::to_string(server.port) +
        ",bind=127.0.0.1,reuseaddr,fork,backlog=" + std::to_string(reference_backlog);
    std::string serve = std::string("EXEC:") + TELNETD_PATH + " -E /bin/cat";
    execlp("socat", "socat", listen.c_str(), serve.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once it accepts.
  return node_bench::accepts(server.port, 10000);
}

void stop(Server& server) {
  if (server.pid > 0) {
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
  }
  if (!server.dir.empty()) {
    std::string cleanup = "rm -rf '" + server.dir + "'";
    if (std::system(cleanup.c_str()) != 0)
      std::fprintf(stderr, "could not remove %s\n", server.dir.c_str());
  }
}

struct Caller {
  int fd = -1;
  bool connected = false;
  double connect_ms = -1, first_byte_ms = -1;
  std::string seen;
};

struct Crowd {
  std::vector<Caller> callers;
  clock_type::time_point began;
  int retried = 0, failed = 0;
};

// Every connect started before any is waited for; then each caller's connect and first byte.
void run_crowd(Crowd& crowd, int port, int size) {
  crowd.callers.assign(static_cast<size_t>(size), Caller{});
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  crowd.began = clock_type::now();
  for (Caller& c : crowd.callers) {
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int result = connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (result == 0) {
      c.connected = true;
      c.connect_ms = ms_between(crowd.began, clock_type::now());
    }
  }
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Caller*> whose;
    for (Caller& c : crowd.callers) {
      if (c.first_byte_ms >= 0 || c.fd < 0) continue;
      waiting.push_back(pollfd{c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
      whose.push_back(&c);
    }
    if (waiting.empty() || ms_between(crowd.began, clock_type::now()) > wait_ms) break;
    if (poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    auto now = clock_type::now();
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Caller& c = *whose[i];
      if (!c.connected) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          close(c.fd);
          c.fd = -1;
          continue;
        }
        c.connected = true;
        c.connect_ms = ms_between(crowd.began, now);
        continue;
      }
      char bytes[4096];
      ssize_t got = recv(c.fd, bytes, sizeof bytes, 0);
      if (got > 0) {
        c.first_byte_ms = ms_between(crowd.began, now);
        c.seen.append(bytes, static_cast<size_t>(got));
      } else {
        close(c.fd);
        c.fd = -1;
      }
    }
  }
  for (Caller& c : crowd.callers) {
    if (c.first_byte_ms < 0) ++crowd.failed;
    if (c.fd < 0) continue;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_total_retrans)
      ++crowd.retried;
  }
}

void hang_up(Crowd& crowd) {
  for (Caller& c : crowd.callers) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
  }
}

size_t count_entries(const std::string& path, const char* prefix) {
  size_t count = 0;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0) ++count;
    closedir(dir);
  }
  return count;
}

// The doorhost nodes of the last crowd have all ended (their status files are gone).
void wait_nodes_gone(const Server& server) {
  auto start = clock_type::now();
  while (count_entries(server.run_dir, "node.") > 0 &&
         ms_between(start, clock_type::now()) < wait_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Time on a CPU (schedstat, nanoseconds) and voluntary context switches of a process.
struct Usage {
  double run_s = 0;
  double wakeups = 0;
};
Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) usage.run_s = static_cast<double>(ns) / 1e9;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      usage.wakeups = std::atof(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
  }
  return usage;
}

struct Place {
  const char* name;
  std::vector<pid_t> pids;
  double percent_per_node = 0, wakeups_per_node_s = 0, percent_all = 0;
};

// CPU and wake-ups of each group of processes over the idle time.
void measure_idle(std::vector<Place>& places) {
  std::vector<std::vector<Usage>> before(places.size());
  for (size_t p = 0; p < places.size(); ++p)
    for (pid_t pid : places[p].pids) before[p].push_back(usage_of(pid));
  auto start = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  double seconds = ms_between(start, clock_type::now()) / 1000.0;
  for (size_t p = 0; p < places.size(); ++p) {
    Place& place = places[p];
    double run = 0, wakeups = 0;
    for (size_t i = 0; i < place.pids.size(); ++i) {
      Usage now = usage_of(place.pids[i]);
      run += now.run_s - before[p][i].run_s;
      wakeups += now.wakeups - before[p][i].wakeups;
    }
    double count = place.pids.empty() ? 1 : static_cast<double>(place.pids.size());
    place.percent_all = 100.0 * run / seconds;
    place.percent_per_node = place.percent_all / count;
    place.wakeups_per_node_s = wakeups / seconds / count;
  }
}

// The node process of each caller, by the caller's port in the node's status file.
std::map<int, pid_t> nodes_by_port(const Server& server) {
  std::map<int, pid_t> found;
  DIR* dir = opendir(server.run_dir.c_str());
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "node.", 5) != 0) continue;
    std::ifstream in(server.run_dir + "/" + entry->d_name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = text.find("127.0.0.1:");
    if (at != std::string::npos)
      found[std::atoi(text.c_str() + at + 10)] = std::atoi(entry->d_name + 5);
  }
  closedir(dir);
  return found;
}

int local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

bool read_until(Caller& c, const std::string& what, size_t from) {
  auto start = clock_type::now();
  while (c.seen.find(what, from) == std::string::npos) {
    if (ms_between(start, clock_type::now()) > wait_ms) return false;
    pollfd waiting{c.fd, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    char bytes[8192];
    ssize_t got = recv(c.fd, bytes, sizeof bytes, 0);
    if (got <= 0) return false;
    c.seen.append(bytes, static_cast<size_t>(got));
  }
  return true;
}

struct RoundFigures {
  double connect_p50, connect_p99, first_p50, first_p99;
  int retried, failed;
};

RoundFigures figures_of(const Crowd& crowd) {
  std::vector<double> connects, firsts;
  for (const Caller& c : crowd.callers) {
    if (c.connect_ms >= 0) connects.push_back(c.connect_ms);
    if (c.first_byte_ms >= 0) firsts.push_back(c.first_byte_ms);
  }
  return {percentile(connects, 50),
          percentile(connects, 99),
          percentile(firsts, 50),
          percentile(firsts, 99),
          crowd.retried,
          crowd.failed};
}

void print_round(const char* who, int size, int round, const RoundFigures& f) {
  std::printf(
      "  %-22s %4d callers, round %d: connect p50 %7.2f ms p99 %7.2f ms, first byte p50 %7.2f"
      " ms p99 %7.2f ms, %d retried, %d without an answer\n",
      who, size, round + 1, f.connect_p50, f.connect_p99, f.first_p50, f.first_p99, f.retried,
      f.failed);
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  node_bench::raise_file_limit();
  if (system("command -v socat >/dev/null") != 0 || access(TELNETD_PATH, X_OK) != 0) {
    std::fprintf(stderr,
                 "connect crowd bench: needs socat and %s (make bench unpacks it: "
                 "scripts/bench_telnetd)\n",
                 TELNETD_PATH);
    return 1;
  }
  Server door, reference;
  if (!start_doorhost(door) || !start_reference(reference)) {
    std::fprintf(stderr, "connect crowd bench: a server did not start\n");
    stop(door);
    stop(reference);
    return 1;
  }
  std::printf(
      "callers connecting at once: doorhost telnet beside telnetd behind socat "
      "(backlog %d), interleaved\n",
      reference_backlog);
  Crowd kept_door, kept_reference;  // the last round of the largest crowd stays for the idle part
  for (int size : crowd_sizes) {
    std::vector<double> door_p99, reference_p99;
    int door_retried = 0;
    for (int round = 0; round < rounds; ++round) {
      bool last = size == crowd_sizes[std::size(crowd_sizes) - 1] && round == rounds - 1;
      Crowd crowd;
      run_crowd(crowd, door.port, size);
      RoundFigures f = figures_of(crowd);
      print_round("doorhost telnet", size, round, f);
      door_p99.push_back(f.first_p99);
      door_retried += f.retried + f.failed;
      if (last) {
        kept_door = std::move(crowd);
      } else {
        hang_up(crowd);
        wait_nodes_gone(door);
      }
      Crowd theirs;
      run_crowd(theirs, reference.port, size);
      RoundFigures r = figures_of(theirs);
      print_round("telnetd behind socat", size, round, r);
      reference_p99.push_back(r.first_p99);
      if (last) {
        kept_reference = std::move(theirs);
      } else {
        hang_up(theirs);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    Spread d = spread(door_p99), r = spread(reference_p99);
    double ratio = r.median > 0 ? d.median / r.median : 0;
    std::printf(
        "  %d callers, first-byte p99 over %d rounds: doorhost min %.1f median %.1f max %.1f ms;"
        " telnetd min %.1f median %.1f max %.1f ms\n",
        size, rounds, d.min, d.median, d.max, r.min, r.median, r.max);
    char what[96], figure[64];
    std::snprintf(what, sizeof what, "doorhost telnet, %d callers at once: connects retried", size);
    std::snprintf(figure, sizeof figure, "%d of %d", door_retried, size * rounds);
    bench_report::Target(what, figure, "none", door_retried == 0);
    std::snprintf(what, sizeof what, "doorhost telnet, %d callers at once: first-byte p99", size);
    std::snprintf(figure, sizeof figure, "%.2fx telnetd's (drift %.2fx)", ratio,
                  bench_report::Drift(bench_report::SpreadOf(reference_p99)));
    bench_report::Target(what, figure, "at most 2x", ratio <= 2);
  }

  // The kept crowds go idle: doorhost's half in the menu, half at the line input.
  Place menu{"doorhost, menu", {}}, input{"doorhost, line input", {}},
      reference_idle{"telnetd behind socat", {}};
  size_t half = kept_door.callers.size() / 2;
  bool reached = true;
  for (size_t i = 0; i < kept_door.callers.size(); ++i) {
    Caller& c = kept_door.callers[i];
    if (c.fd < 0 || !read_until(c, "leave", 0)) {
      reached = false;
      continue;
    }
    if (i >= half) {
      size_t from = c.seen.size();
      if (send(c.fd, "\r", 1, MSG_NOSIGNAL) != 1 || !read_until(c, input_shown, from))
        reached = false;
    }
  }
  // Each node's status file, by which its caller is found, is there once it shows the menu.
  std::map<int, pid_t> nodes = nodes_by_port(door);
  for (size_t i = 0; i < kept_door.callers.size(); ++i) {
    Caller& c = kept_door.callers[i];
    if (c.fd < 0) continue;
    auto node = nodes.find(local_port(c.fd));
    if (node != nodes.end()) (i < half ? menu : input).pids.push_back(node->second);
  }
  for (pid_t pid : children_of(reference.pid)) reference_idle.pids.push_back(pid);
  // Every caller's node must be among those measured, or the figures would flatter.
  reached = reached && menu.pids.size() + input.pids.size() == kept_door.callers.size();
  std::vector<Place> places = {menu, input, reference_idle};
  measure_idle(places);
  std::printf("idle for %.0f s (%s):\n", idle_seconds,
              reached ? "every doorhost caller reached his place" : "SOME CALLERS DID NOT");
  for (const Place& p : places)
    std::printf(
        "  %-22s %4zu processes: %.5f%% of a core and %.3f wake-ups a second each, "
        "%.3f%% of a core in all\n",
        p.name, p.pids.size(), p.percent_per_node, p.wakeups_per_node_s, p.percent_all);
  double worst = std::max(places[0].percent_per_node, places[1].percent_per_node);
  double all = places[0].percent_all + places[1].percent_all;
  char figure[64], target[32], what[96];
  std::snprintf(figure, sizeof figure, "%.5f%% of a core at worst", worst);
  std::snprintf(target, sizeof target, "at most %.2f%%", idle_node_target_percent);
  bench_report::Target("doorhost telnet, an idle node (menu or line input)", figure, target,
                       reached && worst <= idle_node_target_percent);
  std::snprintf(what, sizeof what, "doorhost telnet, %zu idle nodes, menu and line input",
                places[0].pids.size() + places[1].pids.size());
  std::snprintf(figure, sizeof figure, "%.3f%% of one core", all);
  std::snprintf(target, sizeof target, "under %.0f%%", idle_all_target_percent);
  bench_report::Target(what, figure, target, reached && all < idle_all_target_percent);
  hang_up(kept_door);
  hang_up(kept_reference);
  wait_nodes_gone(door);
  stop(door);
  stop(reference);
  return 0;
}
