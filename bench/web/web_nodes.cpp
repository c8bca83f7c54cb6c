// 100 telnet callers, then 100 browser-protocol callers (WebSocket clients), then both kinds
// at once, 100 beside 100, each a whole visit with the door's pauses off (add a line, leave),
// against one `doorhost telnet --web`. Prints for each round the time it took, CPU per node (the
// reaped node processes, from the server's children times), the server's and the web
// process's own CPU per caller, and the nodes' RSS and PSS sampled while they ran, by kind (a
// node's kind read from its status file in the run directory).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/program_fixture.h"

namespace {

using program_fixture::Caller;
using program_fixture::Program;

constexpr int callers = 100;
constexpr int sample_ms = 10;

struct Times {
  double children_s = 0;  // a process's reaped children, in clock ticks
};

Times times_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::vector<std::string> values;
  while (fields >> field) values.push_back(field);
  // After the name: state is field 3; utime 14, stime 15, cutime 16, cstime 17.
  double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (values.size() < 15) return {};
  return {(std::stod(values[13]) + std::stod(values[14])) / tick};
}

// CPU time of a live process in seconds, to the nanosecond (the scheduler's own count).
double run_time_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds / 1e9;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  pid_t child = 0;
  while (in >> child) found.push_back(child);
  return found;
}

// kB of a /proc status or smaps_rollup field, 0 when the process is gone.
long kilobytes(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

struct Memory {
  long samples = 0;
  double rss_sum = 0, pss_sum = 0;
  long rss_peak = 0;
};

struct Sampled {
  Memory of[2];  // telnet, web
  long web_rss_peak = 0;
  int most_nodes = 0;
};

// Whether the node process `pid` serves a browser caller: its status file names the peer
// "web ADDR". -1 while it has none yet.
int is_web(const Program& program, pid_t pid) {
  std::ifstream in(program.dir + "/run/node." + std::to_string(pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("peer ", 0) == 0) return line.rfind("peer web ", 0) == 0 ? 1 : 0;
  }
  return -1;
}

void sample(const Program& program, pid_t web, Sampled& sampled) {
  int nodes = 0;
  for (pid_t child : children_of(program.pid)) {
    if (child == web) continue;
    int kind = is_web(program, child);
    long rss = kilobytes(child, "status", "VmRSS:");
    long pss = kilobytes(child, "smaps_rollup", "Pss:");
    if (rss == 0 || kind < 0) continue;
    ++nodes;
    Memory& memory = sampled.of[kind];
    ++memory.samples;
    memory.rss_sum += rss;
    memory.pss_sum += pss;
    memory.rss_peak = std::max(memory.rss_peak, rss);
  }
  sampled.most_nodes = std::max(sampled.most_nodes, nodes);
  sampled.web_rss_peak = std::max(sampled.web_rss_peak, kilobytes(web, "status", "VmRSS:"));
}

void print_memory(const char* kind, const Memory& memory) {
  if (memory.samples == 0) return;
  std::printf("         %-6s RSS per node mean %6.0f kB peak %6ld kB  PSS mean %6.0f kB\n", kind,
              memory.rss_sum / memory.samples, memory.rss_peak, memory.pss_sum / memory.samples);
}

bool visit(bool web, const Program& program, int number) {
  Caller caller;
  bool called = web ? program_fixture::call_web(caller, program.web_port)
                    : program_fixture::call_telnet(caller, program.telnet_port);
  if (!called || !program_fixture::wait_for(caller, program_fixture::menu_shown)) return false;
  size_t at = caller.seen.size();
  if (!program_fixture::type(caller, "\r") ||
      !program_fixture::wait_for(caller, program_fixture::frame_shown, at))
    return false;
  at = caller.seen.size();
  std::string line = (web ? "web caller " : "telnet caller ") + std::to_string(number);
  if (!program_fixture::type(caller, line + "\r") ||
      !program_fixture::wait_for(caller, program_fixture::menu_shown, at))
    return false;
  return program_fixture::type(caller, "\x1b[A\r") && program_fixture::wait_for_end(caller);
}

enum class Kind { telnet, web, both };

void round(Kind kind, const Program& program, pid_t web_pid) {
  int count = kind == Kind::both ? 2 * callers : callers;
  Times before = times_of(program.pid);
  double server_before = run_time_of(program.pid);
  double web_before = run_time_of(web_pid);
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    bool web = kind == Kind::web || (kind == Kind::both && i % 2 == 1);
    threads.emplace_back([&, i, web] {
      if (!visit(web, program, i + 1)) ++failed;
      ++done;
    });
  }
  Sampled sampled;
  while (done < count) {
    sample(program, web_pid, sampled);
    std::this_thread::sleep_for(std::chrono::milliseconds(sample_ms));
  }
  for (std::thread& thread : threads) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The last nodes are reaped a moment after their callers saw the end.
  for (int tries = 0; tries < 500 && children_of(program.pid).size() > 1; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Times after = times_of(program.pid);
  double server_after = run_time_of(program.pid);
  double web_after = run_time_of(web_pid);
  const char* name = kind == Kind::telnet ? "telnet" : kind == Kind::web ? "web" : "both";
  std::printf("%-8s %3d visits (%d failed) in %6.2f s  CPU per node %6.2f ms  server %5.2f ms",
              name, count, failed.load(), seconds,
              (after.children_s - before.children_s) * 1000.0 / count,
              (server_after - server_before) * 1000.0 / count);
  if (kind != Kind::telnet) {
    int web_callers = kind == Kind::both ? callers : count;
    std::printf("  web process %5.2f ms per web caller",
                (web_after - web_before) * 1000.0 / web_callers);
  }
  std::printf("\n         %d nodes at once at most", sampled.most_nodes);
  if (kind != Kind::telnet) std::printf("; web process RSS peak %ld kB", sampled.web_rss_peak);
  std::printf("\n");
  print_memory("telnet", sampled.of[0]);
  print_memory("web", sampled.of[1]);
}

}  // namespace

int main() {
  Program program;
  if (!program.start({"--nodes", "256", "--nodes-per-address", "0"})) {
    std::fprintf(stderr, "web_nodes: doorhost telnet --web did not start\n");
    return 1;
  }
  std::vector<pid_t> children = children_of(program.pid);
  if (children.size() != 1) {
    std::fprintf(stderr, "web_nodes: expected the web process alone beside the server\n");
    return 1;
  }
  std::printf("doorhost telnet --web, %d callers of a kind at once, pauses off\n", callers);
  round(Kind::telnet, program, children[0]);
  round(Kind::web, program, children[0]);
  round(Kind::both, program, children[0]);
  return 0;
}
