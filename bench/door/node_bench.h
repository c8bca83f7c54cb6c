// What the door benches share: times between clock readings, percentiles, a process's memory and
// children from /proc, the nodes of a run directory, a free loopback port, a server's log read
// until a line comes, a wait until a port accepts, and the open-files limit raised for crowds.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace node_bench {

using clock_type = std::chrono::steady_clock;

inline double ms_between(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A field of /proc/PID/FILE in kB ("VmRSS:" of status, "Pss:" of smaps_rollup), 0 if absent.
inline double proc_kb(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Every descendant of a process, children before their own.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> all;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  while (in >> child) {
    all.push_back(child);
    for (pid_t below : children_of(child)) all.push_back(below);
  }
  return all;
}

// The node processes that keep a status file in a run directory.
inline std::vector<pid_t> node_pids(const std::string& run_dir) {
  std::vector<pid_t> pids;
  DIR* dir = opendir(run_dir.c_str());
  if (dir == nullptr) return pids;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "node.", 5) == 0) pids.push_back(std::atoi(entry->d_name + 5));
  }
  closedir(dir);
  return pids;
}

inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A server's log, read until `text` comes or the time is up; the rest is drained in the
// background so that the server never blocks on a full pipe.
inline std::string read_log_until(int fd, const char* text, int timeout_ms) {
  std::string log;
  auto start = clock_type::now();
  while (log.find(text) == std::string::npos && ms_between(start, clock_type::now()) < timeout_ms) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    char bytes[512];
    ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) break;
    log.append(bytes, static_cast<size_t>(got));
  }
  std::thread([fd] {
    char bytes[4096];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
  }).detach();
  return log;
}

// Whether a server on 127.0.0.1:port accepts within `timeout_ms`.
inline bool accepts(int port, int timeout_ms) {
  auto start = clock_type::now();
  while (ms_between(start, clock_type::now()) < timeout_ms) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The soft limit of open files raised to the hard one, for a crowd of callers in one process.
inline void raise_file_limit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

}  // namespace node_bench
