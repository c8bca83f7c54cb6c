// `doorhost telnet` under callers on loopback, beside a bare echo server (a blocking read/write
// loop, one process per connection) measured in the same run:
//  - five rounds of 200 callers at once, each completing a visit with the pauses scaled to 0 and
//    adding a line typed key by key, while 200 callers of the echo server type as many keys:
//    CPU per visit, RSS and PSS per node process, key-to-echo latency p50/p99 of both (targets:
//    RSS at most 4 MB; the p99 within 1.5x of the echo server's in the median round, 2.5x in
//    every round). The keys go in turns, an echo server's key then a door's, key after key, so
//    both are measured under the same machine: what else the machine does moves both alike.
//    Nothing else of the visits falls into the typing (the lines are stored and the visits end
//    after the last key, and each round's processes are gone before the next round begins),
//    since 200 visits ending at once, the echo processes ending, or the last round's nodes
//    still exiting delayed the keys of one side only and made the rounds swing.
//  - a client that answers none of the telnet requests (nc, socat) beside one that answers at
//    once: the time from connecting to the door's first screen (target: at most 0.7 s for the
//    silent client);
//  - 50 callers idling in the menu: CPU per node (target at most 0.01% of a core) beside 50 echo
//    processes blocked in read, and the latency of a key after the idle wait.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/door/node_bench.h"

namespace {

using clock_type = std::chrono::steady_clock;
using node_bench::node_pids;
using node_bench::percentile;
using node_bench::proc_kb;

constexpr int load_callers = 200;
constexpr int load_rounds = 5;
constexpr int idle_callers = 50;
constexpr int keys_per_caller = 20;
constexpr double idle_seconds = 10.0;
constexpr int idle_keys = 5;
constexpr int wait_ms = 60000;
constexpr double rss_target_mb = 4.0;
constexpr double idle_target_percent = 0.01;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// utime + stime (+ the reaped children's, when asked) in seconds, from /proc/<pid>/stat.
double cpu_seconds(pid_t pid, bool with_children) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t after = text.rfind(')');
  if (after == std::string::npos) return 0;
  long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  std::sscanf(text.c_str() + after + 2,
              "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld %lld %lld", &utime, &stime,
              &cutime, &cstime);
  long long ticks = utime + stime + (with_children ? cutime + cstime : 0);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Time spent on a CPU in seconds, from /proc/<pid>/schedstat (nanoseconds, unlike the clock
// ticks of /proc/<pid>/stat, which are too coarse for a sleeping process).
double run_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A caller's view of the connection: everything received, telnet commands included (the
// door's text is searched for ASCII, which IAC sequences never hold).
struct Caller {
  int fd = -1;
  std::string seen;
  bool read_until(const std::string& what, size_t from = 0) {
    auto start = clock_type::now();
    while (seen.find(what, from) == std::string::npos) {
      if (ms_since(start) > wait_ms) return false;
      pollfd waiting{fd, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      char bytes[8192];
      ssize_t got = recv(fd, bytes, sizeof bytes, 0);
      if (got <= 0) return false;
      seen.append(bytes, static_cast<size_t>(got));
    }
    return true;
  }
  bool send_text(const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Sends one key and gives the time until its echo (or, with `any`, any byte) arrived.
  double key_to_echo(char key, bool any) {
    size_t from = seen.size();
    auto start = clock_type::now();
    if (!send_text(std::string(1, key))) return -1;
    if (any) {
      while (seen.size() == from) {
        char bytes[8192];
        ssize_t got = recv(fd, bytes, sizeof bytes, 0);
        if (got <= 0) return -1;
        seen.append(bytes, static_cast<size_t>(got));
      }
    } else if (!read_until(std::string(1, key), from)) {
      return -1;
    }
    return ms_since(start);
  }
};

// The bare reference: one process per connection, blocking read and write of what came.
pid_t start_echo_server(int& port) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 512);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  pid_t pid = fork();
  if (pid != 0) {
    close(listener);
    return pid;
  }
  signal(SIGCHLD, SIG_IGN);
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    if (fork() == 0) {
      close(listener);
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char bytes[4096];
      ssize_t got;
      while ((got = read(fd, bytes, sizeof bytes)) > 0) {
        if (write(fd, bytes, static_cast<size_t>(got)) != got) break;
      }
      _exit(0);
    }
    close(fd);
  }
}

struct DoorServer {
  pid_t pid = -1;
  int port = 0;
  std::string dir, run_dir;
  int log_fd = -1;
};

bool start_door_server(DoorServer& server, int nodes) {
  char dir[] = "/tmp/doorhost-nodes-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  server.dir = dir;
  server.run_dir = server.dir + "/run";
  int err[2];
  if (pipe(err) != 0) return false;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    std::string data = server.dir + "/data", nodes_text = std::to_string(nodes);
    execl(DOORHOST_PATH, DOORHOST_PATH, "telnet", "--listen", "127.0.0.1:0", "--nodes",
          nodes_text.c_str(), "--nodes-per-address", "0", "--delay-scale", "0", "--door",
          ZVKLINE_PEX_PATH, "--settings", SAMPLE_SETTINGS, "--data-dir", data.c_str(), "--run-dir",
          server.run_dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  server.log_fd = err[0];
  std::string log;
  auto start = clock_type::now();
  const char* marker = "listening on 127.0.0.1:";
  while (log.find("shared by all callers") == std::string::npos && ms_since(start) < 10000) {
    char bytes[512];
    pollfd waiting{err[0], POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    ssize_t got = read(err[0], bytes, sizeof bytes);
    if (got <= 0) break;
    log.append(bytes, static_cast<size_t>(got));
  }
  size_t at = log.find(marker);
  if (at == std::string::npos) return false;
  server.port = std::atoi(log.c_str() + at + std::strlen(marker));
  // Keep draining the log so that the server never blocks on it.
  std::thread([fd = err[0]] {
    char bytes[4096];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
  }).detach();
  return true;
}

void stop_door_server(DoorServer& server) {
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  std::string cleanup = "rm -rf '" + server.dir + "'";
  if (std::system(cleanup.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", server.dir.c_str());
}

struct Sample {
  std::mutex lock;
  std::vector<double> latencies_ms;
  std::atomic<int> failures{0};
  void add(const std::vector<double>& values) {
    std::lock_guard<std::mutex> hold(lock);
    latencies_ms.insert(latencies_ms.end(), values.begin(), values.end());
  }
};

// The turns of one round: every caller of both servers waits at `turn` before each key; the echo
// server's callers type their key first, then (after `door_turn`) the door's. So both are
// measured key by key under the same machine, moments apart.
struct Turns {
  std::barrier<> turn{2 * load_callers};
  std::barrier<> door_turn{2 * load_callers};
};

// Connects and types `keys` keys to the echo server, each in its turn.
void echo_caller(int port, int keys, Sample& sample, std::barrier<>& connected, Turns& turns) {
  Caller caller;
  caller.fd = connect_to(port);
  bool ok = caller.fd >= 0 && caller.key_to_echo('.', false) >= 0;
  connected.arrive_and_wait();
  connected.arrive_and_wait();  // as the door's callers do
  std::vector<double> mine;
  for (int k = 0; k < keys; ++k) {
    turns.turn.arrive_and_wait();
    double ms = ok ? caller.key_to_echo(static_cast<char>('a' + k % 26), false) : -1;
    if (ok && ms < 0) ok = false;
    if (ok) mine.push_back(ms);
    turns.door_turn.arrive_and_wait();
  }
  // Hung up only once the door's callers typed their last key, so that the echo processes'
  // ends do not fall into the door's last turn.
  connected.arrive_and_wait();
  if (!ok) ++sample.failures;
  if (caller.fd >= 0) close(caller.fd);
  sample.add(mine);
}

// A whole visit: the menu, a line typed key by key in its turns, the wall again, leaving.
void door_caller(int port, int index, Sample& sample, std::barrier<>& connected, Turns& turns) {
  Caller caller;
  caller.fd = connect_to(port);
  bool ok = caller.fd >= 0 && caller.read_until("leave") && caller.send_text("\r") &&
            caller.read_until("\xfe[\"");
  connected.arrive_and_wait();
  connected.arrive_and_wait();  // the nodes' memory is sampled in between
  std::vector<double> mine;
  std::string line = "caller " + std::to_string(index) + " ";
  while (line.size() < static_cast<size_t>(keys_per_caller)) line += 'x';
  for (size_t k = 0; k < line.size(); ++k) {
    turns.turn.arrive_and_wait();
    turns.door_turn.arrive_and_wait();
    double ms = ok ? caller.key_to_echo(line[k], false) : -1;
    if (ok && ms < 0) ok = false;
    if (ok) mine.push_back(ms);
  }
  // Every caller has typed his line: the lines are stored and the visits end.
  connected.arrive_and_wait();
  size_t seen = caller.seen.size();
  ok = ok && caller.send_text("\r") && caller.read_until("leave", seen) &&
       caller.send_text("\x1b[B\x1b[B\r");
  while (ok) {
    char bytes[8192];
    if (recv(caller.fd, bytes, sizeof bytes, 0) <= 0) break;
  }
  if (!ok) ++sample.failures;
  if (caller.fd >= 0) close(caller.fd);
  sample.add(mine);
}

// Waits until none of the server's nodes is left (a round's processes gone before the next).
void await_nodes_gone(const std::vector<pid_t>& nodes) {
  auto start = clock_type::now();
  for (pid_t pid : nodes) {
    while (kill(pid, 0) == 0 && ms_since(start) < wait_ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct Round {
  double door_p99 = 0, echo_p99 = 0;
  double ratio() const { return echo_p99 > 0 ? door_p99 / echo_p99 : 0; }
};

// One round: 200 visits of the door to their line input and 200 callers of the echo server,
// then the keys in turns, then the visits' ends.
Round load_benchmark(int echo_port, int number) {
  Round round;
  DoorServer server;
  if (!start_door_server(server, load_callers + 10)) {
    std::fprintf(stderr, "doorhost telnet did not start\n");
    return round;
  }
  Sample door, echo;
  Turns turns;
  std::barrier connected(2 * load_callers + 1);
  auto start = clock_type::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < load_callers; ++i) {
    threads.emplace_back(door_caller, server.port, i, std::ref(door), std::ref(connected),
                         std::ref(turns));
    threads.emplace_back(echo_caller, echo_port, keys_per_caller, std::ref(echo),
                         std::ref(connected), std::ref(turns));
  }
  connected.arrive_and_wait();
  std::vector<pid_t> nodes = node_pids(server.run_dir);
  double rss = 0, pss = 0;
  for (pid_t pid : nodes) {
    rss += proc_kb(pid, "status", "VmRSS:");
    pss += proc_kb(pid, "smaps_rollup", "Pss:");
  }
  connected.arrive_and_drop();
  for (std::thread& t : threads) t.join();
  double elapsed_s = ms_since(start) / 1000.0;
  await_nodes_gone(nodes);
  double cpu = cpu_seconds(server.pid, true);
  stop_door_server(server);

  size_t count = nodes.empty() ? 1 : nodes.size();
  double rss_mb = rss / 1024.0 / static_cast<double>(count);
  double pss_mb = pss / 1024.0 / static_cast<double>(count);
  double p50 = percentile(door.latencies_ms, 50);
  double echo_p50 = percentile(echo.latencies_ms, 50);
  round.door_p99 = percentile(door.latencies_ms, 99);
  round.echo_p99 = percentile(echo.latencies_ms, 99);
  std::printf(
      "round %d: doorhost telnet, %d callers at once, visits with pauses scaled to 0 (%d "
      "failed): %.1f s for all, CPU %.2f s in all, %.1f ms per visit\n",
      number, load_callers, door.failures.load(), elapsed_s, cpu, 1000.0 * cpu / load_callers);
  std::printf(
      "  memory per node process (%zu sampled at the line input): RSS %.2f MB "
      "(target at most %.0f MB) %s, PSS %.2f MB\n",
      nodes.size(), rss_mb, rss_target_mb, rss_mb <= rss_target_mb ? "ok" : "OVER TARGET", pss_mb);
  std::printf(
      "  key to echo over %zu keys: p50 %.3f ms, p99 %.3f ms; bare echo server, its keys in "
      "turn with the door's (%d failed): p50 %.3f ms, p99 %.3f ms; p99 ratio %.2f\n",
      door.latencies_ms.size(), p50, round.door_p99, echo.failures.load(), echo_p50, round.echo_p99,
      round.ratio());
  if (number == 1) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f MB", rss_mb);
    bench_report::Target("doorhost telnet, RSS of a node", figure, "at most 4 MB",
                         rss_mb <= rss_target_mb);
  }
  return round;
}

void idle_benchmark(int echo_port, pid_t echo_server) {
  DoorServer server;
  if (!start_door_server(server, idle_callers + 10)) {
    std::fprintf(stderr, "doorhost telnet did not start\n");
    return;
  }
  std::vector<Caller> door(idle_callers), echo(idle_callers);
  for (Caller& c : door) {
    c.fd = connect_to(server.port);
    if (c.fd < 0 || !c.read_until("leave")) {
      std::fprintf(stderr, "an idle caller did not reach the menu\n");
      stop_door_server(server);
      return;
    }
  }
  for (Caller& c : echo) c.fd = connect_to(echo_port);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the echo processes are forked
  std::vector<pid_t> nodes = node_pids(server.run_dir);
  // The echo server's connection processes are its children.
  std::vector<pid_t> echo_processes;
  {
    std::ifstream in("/proc/" + std::to_string(echo_server) + "/task/" +
                     std::to_string(echo_server) + "/children");
    pid_t pid = 0;
    while (in >> pid) echo_processes.push_back(pid);
  }

  auto cpu_of = [](const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids) sum += run_seconds(pid);
    return sum;
  };
  double door_before = cpu_of(nodes), echo_before = cpu_of(echo_processes);
  auto start = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  double seconds = ms_since(start) / 1000.0;
  double door_cpu = cpu_of(nodes) - door_before;
  double echo_cpu = cpu_of(echo_processes) - echo_before;
  double per_node = 100.0 * door_cpu / seconds / static_cast<double>(nodes.size());
  double per_echo = echo_processes.empty()
                        ? 0
                        : 100.0 * echo_cpu / seconds / static_cast<double>(echo_processes.size());

  // A key after the idle wait: the menu's answer, beside the echo server's.
  std::vector<double> door_ms, echo_ms;
  for (int round = 0; round < idle_keys; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (Caller& c : door) door_ms.push_back(c.key_to_echo('B', true));
    for (Caller& c : echo) echo_ms.push_back(c.key_to_echo('B', false));
  }
  for (Caller& c : door) close(c.fd);
  for (Caller& c : echo) close(c.fd);
  stop_door_server(server);
  std::printf(
      "doorhost telnet, %zu callers idle in the menu for %.1f s: CPU %.5f%% of a core per "
      "node (target at most %.2f%%) %s; %zu blocking echo loops: %.4f%% each\n",
      nodes.size(), seconds, per_node, idle_target_percent,
      per_node <= idle_target_percent ? "ok" : "OVER TARGET", echo_processes.size(), per_echo);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.5f%% of a core", per_node);
  bench_report::Target("doorhost telnet, a node idle in the menu (50 at once)", figure,
                       "at most 0.01%", per_node <= idle_target_percent);
  std::printf(
      "  a key after idling, to the menu's answer: p50 %.3f ms, p99 %.3f ms; bare echo "
      "server: p50 %.3f ms, p99 %.3f ms\n",
      percentile(door_ms, 50), percentile(door_ms, 99), percentile(echo_ms, 50),
      percentile(echo_ms, 99));
}

}  // namespace

constexpr int first_screen_rounds = 10;
constexpr double first_screen_target_ms = 700;
constexpr char first_screen[] = "\x1b[40m\x1b[2J";  // the door's first output: its clear

// The time from connecting to the door's first screen, for a client that says nothing or for
// one that answers every request at once as a telnet client in an xterm does (type, size, the
// character set test); -1 when it never came.
double first_screen_ms(int port, bool answers) {
  const std::string iac = "\xff", will = "\xfb", do_ = "\xfd", sb = "\xfa", se = "\xf0";
  auto start = clock_type::now();
  Caller caller;
  caller.fd = connect_to(port);
  if (caller.fd < 0) return -1;
  bool ok = true;
  if (answers) {
    ok = caller.send_text(iac + will + "\x18" + iac + will + "\x1f" + iac + sb + "\x1f" +
                          std::string("\x00\x50\x00\x19", 4) + iac + se + iac + do_ + "\x01" + iac +
                          do_ + "\x03" + iac + will + std::string(1, '\0') + iac + do_ +
                          std::string(1, '\0')) &&
         caller.read_until(iac + sb + "\x18\x01" + iac + se) &&
         caller.send_text(iac + sb + "\x18" + std::string(1, '\0') + "xterm" + iac + se) &&
         caller.read_until("\x1b[6n") && caller.send_text("\x1b[1;2R");
  }
  ok = ok && caller.read_until(first_screen);
  double ms = ms_since(start);
  close(caller.fd);
  return ok ? ms : -1;
}

void first_screen_benchmark() {
  DoorServer server;
  if (!start_door_server(server, 10)) {
    std::fprintf(stderr, "doorhost telnet did not start\n");
    return;
  }
  std::vector<double> silent, answering;
  for (int round = 0; round < first_screen_rounds; ++round) {
    silent.push_back(first_screen_ms(server.port, false));
    answering.push_back(first_screen_ms(server.port, true));
  }
  stop_door_server(server);
  bench_report::Spread quiet = bench_report::SpreadOf(silent),
                       real = bench_report::SpreadOf(answering);
  bool failed = quiet.min < 0 || real.min < 0;
  std::printf(
      "doorhost telnet, connect to the first screen over %d interleaved rounds%s: a client that "
      "answers nothing min %.0f median %.0f max %.0f ms; one that answers at once min %.1f "
      "median %.1f max %.1f ms\n",
      first_screen_rounds, failed ? " (some never got it)" : "", quiet.min, quiet.median, quiet.max,
      real.min, real.median, real.max);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.0f ms at most", quiet.max);
  bench_report::Target("doorhost telnet, a silent client's first screen", figure, "at most 700 ms",
                       !failed && quiet.max <= first_screen_target_ms);
}

int main() {
  signal(SIGPIPE, SIG_IGN);
  int echo_port = 0;
  pid_t echo_server = start_echo_server(echo_port);
  std::vector<double> ratios, door_p99s, echo_p99s;
  for (int number = 1; number <= load_rounds; ++number) {
    Round round = load_benchmark(echo_port, number);
    ratios.push_back(round.ratio());
    door_p99s.push_back(round.door_p99);
    echo_p99s.push_back(round.echo_p99);
  }
  bench_report::Spread ratio = bench_report::SpreadOf(ratios),
                       door = bench_report::SpreadOf(door_p99s),
                       echo = bench_report::SpreadOf(echo_p99s);
  std::printf(
      "  key-to-echo p99 over %d rounds: doorhost min %.3f median %.3f max %.3f ms; echo server "
      "min %.3f median %.3f max %.3f ms (drift %.2fx); ratio min %.2f median %.2f max %.2f\n",
      load_rounds, door.min, door.median, door.max, echo.min, echo.median, echo.max,
      bench_report::Drift(echo), ratio.min, ratio.median, ratio.max);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%.2fx the echo server's (median of %d)", ratio.median,
                load_rounds);
  bench_report::Target("doorhost telnet, key-to-echo p99 under 200 callers", figure, "at most 1.5x",
                       ratio.median <= 1.5);
  std::snprintf(figure, sizeof figure, "%.2fx in its worst round", ratio.max);
  bench_report::Target("doorhost telnet, key-to-echo p99, every round", figure, "at most 2.5x",
                       ratio.max <= 2.5);
  first_screen_benchmark();
  idle_benchmark(echo_port, echo_server);
  kill(echo_server, SIGKILL);
  waitpid(echo_server, nullptr, 0);
  return 0;
}
