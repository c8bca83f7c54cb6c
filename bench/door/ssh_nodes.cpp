// Benchmark: 100 SSH callers logging in at once on `doorhost telnet --ssh`, and, interleaved with
// it (A B A B ..., three rounds), on OpenSSH's sshd serving a shell on another loopback port with
// a config, a host key and users of its own (unpacked by scripts/bench_sshd; nss_wrapper gives
// it its privilege separation user and the caller's account, whose shell is /bin/sh):
//  - connect (TCP and the key exchange) and first screen (doorhost's menu, the shell's prompt),
//    p50 and p99, each caller a libssh client in a thread of its own, all started together;
//  - memory per caller while all 100 are at their first screen: RSS and PSS of doorhost's node
//    processes beside those of sshd's processes of a session (its monitor, its session process
//    and the shell).
// Targets: connect and first-screen p99 within 2x of sshd's; RSS per node at most sshd's per
// session.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
using node_bench::node_pids;
using node_bench::percentile;
using node_bench::proc_kb;
using node_bench::read_log_until;

constexpr int callers = 100;
constexpr int rounds = 3;
constexpr int wait_ms = 60000;
constexpr const char* privsep_dir = "/run/sshd";  // sshd's own, compiled in

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string run_dir;  // doorhost's nodes
};

bool start_doorhost(const std::string& dir, Server& server) {
  server.run_dir = dir + "/run";
  int err[2];
  if (pipe(err) != 0) return false;
  server.pid = fork();
  if (server.pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    std::string data = dir + "/data";
    // The crowd comes from one address: no share per address.
    execl(DOORHOST_PATH, DOORHOST_PATH, "telnet", "--listen", "127.0.0.1:0", "--ssh", "127.0.0.1:0",
          "--nodes", "200", "--nodes-per-address", "0", "--delay-scale", "0", "--door",
          ZVKLINE_PEX_PATH, "--settings", SAMPLE_SETTINGS, "--data-dir", data.c_str(), "--run-dir",
          server.run_dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string log = read_log_until(err[0], "shared by all callers", 30000);
  size_t at = log.find(" for ssh callers");
  if (at == std::string::npos) return false;
  server.port = std::atoi(log.c_str() + log.rfind(':', at) + 1);
  return server.port > 0;
}

// sshd in the foreground on a port of its own, as root (or as this user) with nss_wrapper's
// accounts: "sshd" for its privilege separation and "caller" (this uid, shell /bin/sh).
bool start_sshd(const std::string& dir, ssh_key client_key, Server& server) {
  server.port = free_port();
  ssh_key host = nullptr;
  char* client_public = nullptr;
  std::string host_path = dir + "/sshd_host_ed25519";
  mode_t old_mask = umask(077);
  bool keys =
      ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &host) == SSH_OK &&
      ssh_pki_export_privkey_file(host, nullptr, nullptr, nullptr, host_path.c_str()) == SSH_OK &&
      ssh_pki_export_pubkey_base64(client_key, &client_public) == SSH_OK;
  umask(old_mask);
  ssh_key_free(host);
  if (!keys) return false;
  bool root = getuid() == 0;
  std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
  bool written =
      write_file(dir + "/authorized_keys", std::string("ssh-ed25519 ") + client_public + "\n") &&
      write_file(dir + "/passwd", "caller:x:" + uid + ":" + gid + ":caller:" + dir +
                                      ":/bin/sh\nsshd:x:65534:65534:sshd:" + privsep_dir +
                                      ":/usr/sbin/nologin\n") &&
      write_file(dir + "/group", "caller:x:" + gid + ":\nnogroup:x:65534:\n") &&
      write_file(dir + "/sshd_config",
                 "Port " + std::to_string(server.port) + "\nListenAddress 127.0.0.1\nHostKey " +
                     host_path + "\nAuthorizedKeysFile " + dir +
                     "/authorized_keys\nPermitRootLogin yes\nUsePAM no\nStrictModes no\n"
                     "PidFile " +
                     dir +
                     "/sshd.pid\nPasswordAuthentication no\n"
                     "KbdInteractiveAuthentication no\nMaxStartups 1000\nPrintMotd no\n"
                     "PrintLastLog no\nUseDNS no\nLogLevel ERROR\n");
  ssh_string_free_char(client_public);
  if (!written) return false;
  if (root && mkdir(privsep_dir, 0755) != 0 && errno != EEXIST) return false;
  server.pid = fork();
  if (server.pid == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    std::string passwd = "NSS_WRAPPER_PASSWD=" + dir + "/passwd";
    std::string group = "NSS_WRAPPER_GROUP=" + dir + "/group";
    char preload[] = "LD_PRELOAD=libnss_wrapper.so";
    char* environment[] = {preload, passwd.data(), group.data(), nullptr};
    std::string config = dir + "/sshd_config";
    execle(SSHD_PATH, SSHD_PATH, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr),
           environment);
    _exit(127);
  }
  return node_bench::accepts(server.port, 10000);
}

void stop(Server& server) {
  if (server.pid <= 0) return;
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

struct Call {
  double connect_ms = -1, screen_ms = -1;
};

// One caller: connect, log in, a shell on a pty, and his first screen; then he waits for the
// memory to be sampled, and hangs up. `key` logs in to sshd; doorhost takes any name.
void caller(int port, ssh_key key, const char* marker, clock_type::time_point* start,
            std::barrier<>& go, std::barrier<>& sampled, Call& call) {
  go.arrive_and_wait();
  ssh_session session = ssh_new();
  unsigned int port_number = static_cast<unsigned int>(port);
  int no = 0;
  long timeout_s = 30;
  ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(session, SSH_OPTIONS_PORT, &port_number);
  ssh_options_set(session, SSH_OPTIONS_USER, "caller");
  ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout_s);
  ssh_channel channel = nullptr;
  bool in = ssh_connect(session) == SSH_OK;
  if (in) call.connect_ms = ms_between(*start, clock_type::now());
  in = in && (key != nullptr ? ssh_userauth_publickey(session, nullptr, key)
                             : ssh_userauth_none(session, nullptr)) == SSH_AUTH_SUCCESS;
  if (in) channel = ssh_channel_new(session);
  in = in && channel != nullptr && ssh_channel_open_session(channel) == SSH_OK &&
       ssh_channel_request_pty_size(channel, "xterm", 80, 25) == SSH_OK &&
       ssh_channel_request_shell(channel) == SSH_OK;
  std::string seen;
  bool answered = false;
  while (in && seen.find(marker) == std::string::npos &&
         ms_between(*start, clock_type::now()) < wait_ms) {
    char bytes[4096];
    int got = ssh_channel_read_timeout(channel, bytes, sizeof bytes, 0, 100);
    if (got < 0) break;
    seen.append(bytes, static_cast<size_t>(got));
    // A terminal answers the position request; this one shows UTF-8.
    if (!answered && seen.find("\x1b[6n") != std::string::npos) {
      answered = true;
      ssh_channel_write(channel, "\x1b[1;2R", 6);
    }
  }
  if (seen.find(marker) != std::string::npos)
    call.screen_ms = ms_between(*start, clock_type::now());
  sampled.arrive_and_wait();  // every caller at his screen; the memory is read
  sampled.arrive_and_wait();
  if (channel != nullptr) {
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
  ssh_disconnect(session);
  ssh_free(session);
}

struct Round {
  std::vector<double> connects, screens;
  int failed = 0;
  double rss_kb = 0, pss_kb = 0;  // per caller
};

// A crowd of callers at once; `processes` gives the processes that serve them, sampled while
// all are at their first screen.
Round run_round(int port, ssh_key key, const char* marker,
                const std::function<std::vector<pid_t>()>& processes) {
  Round round;
  std::vector<Call> calls(callers);
  clock_type::time_point start;
  std::barrier go(callers + 1), sampled(callers + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back(caller, port, key, marker, &start, std::ref(go), std::ref(sampled),
                         std::ref(calls[static_cast<size_t>(i)]));
  start = clock_type::now();
  go.arrive_and_wait();
  sampled.arrive_and_wait();
  std::vector<pid_t> pids = processes();
  for (pid_t pid : pids) {
    round.rss_kb += proc_kb(pid, "status", "VmRSS:");
    round.pss_kb += proc_kb(pid, "smaps_rollup", "Pss:");
  }
  sampled.arrive_and_wait();
  for (std::thread& t : threads) t.join();
  int served = 0;
  for (const Call& call : calls) {
    if (call.connect_ms >= 0) round.connects.push_back(call.connect_ms);
    if (call.screen_ms >= 0) {
      round.screens.push_back(call.screen_ms);
      ++served;
    }
  }
  round.failed = callers - served;
  round.rss_kb /= callers;
  round.pss_kb /= callers;
  return round;
}

void print_round(const char* who, int number, const Round& r) {
  std::printf(
      "  %-26s round %d: connect p50 %7.1f ms p99 %7.1f ms, first screen p50 %7.1f ms p99 "
      "%7.1f ms, %d without one; per caller RSS %.2f MB, PSS %.2f MB\n",
      who, number + 1, percentile(r.connects, 50), percentile(r.connects, 99),
      percentile(r.screens, 50), percentile(r.screens, 99), r.failed, r.rss_kb / 1024,
      r.pss_kb / 1024);
}

// The processes of the last round are gone before the next round starts.
void wait_gone(const std::function<std::vector<pid_t>()>& processes) {
  auto start = clock_type::now();
  while (!processes().empty() && ms_between(start, clock_type::now()) < wait_ms)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  node_bench::raise_file_limit();
  if (access(SSHD_PATH, X_OK) != 0) {
    std::fprintf(stderr, "ssh nodes bench: needs %s (make bench unpacks it: scripts/bench_sshd)\n",
                 SSHD_PATH);
    return 1;
  }
  char dir_template[] = "/tmp/doorhost-ssh-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::string dir = dir_template;
  ssh_key client_key = nullptr;
  Server door, sshd;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &client_key) != SSH_OK ||
      !start_doorhost(dir, door) || !start_sshd(dir, client_key, sshd)) {
    std::fprintf(stderr, "ssh nodes bench: a server did not start\n");
    stop(door);
    stop(sshd);
    return 1;
  }
  auto door_nodes = [&] { return node_pids(door.run_dir); };
  auto sshd_sessions = [&] { return children_of(sshd.pid); };
  std::printf(
      "%d SSH callers at once: doorhost telnet --ssh beside OpenSSH's sshd serving a shell, "
      "interleaved\n",
      callers);
  std::vector<double> door_connect, sshd_connect, door_screen, sshd_screen, door_rss, sshd_rss,
      door_pss, sshd_pss;
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    Round d = run_round(door.port, nullptr, "leave", door_nodes);
    print_round("doorhost telnet --ssh", round, d);
    wait_gone(door_nodes);
    Round s = run_round(sshd.port, client_key, getuid() == 0 ? "# " : "$ ", sshd_sessions);
    print_round("sshd, a shell", round, s);
    wait_gone(sshd_sessions);
    failed += d.failed + s.failed;
    door_connect.push_back(percentile(d.connects, 99));
    sshd_connect.push_back(percentile(s.connects, 99));
    door_screen.push_back(percentile(d.screens, 99));
    sshd_screen.push_back(percentile(s.screens, 99));
    door_rss.push_back(d.rss_kb / 1024);
    sshd_rss.push_back(s.rss_kb / 1024);
    door_pss.push_back(d.pss_kb / 1024);
    sshd_pss.push_back(s.pss_kb / 1024);
  }
  stop(door);
  stop(sshd);
  ssh_key_free(client_key);
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());

  using bench_report::SpreadOf;
  auto median = [](const std::vector<double>& values) { return SpreadOf(values).median; };
  std::printf(
      "  over %d rounds, medians: connect p99 doorhost %.1f ms, sshd %.1f ms; first screen p99 "
      "doorhost %.1f ms, sshd %.1f ms; per caller RSS doorhost %.2f MB, sshd %.2f MB; PSS "
      "doorhost %.2f MB, sshd %.2f MB; %d callers without a first screen\n",
      rounds, median(door_connect), median(sshd_connect), median(door_screen), median(sshd_screen),
      median(door_rss), median(sshd_rss), median(door_pss), median(sshd_pss), failed);
  char figure[96];
  double connect_ratio = median(sshd_connect) > 0 ? median(door_connect) / median(sshd_connect) : 0;
  std::snprintf(figure, sizeof figure, "%.1f ms, %.2fx sshd's (drift %.2fx)", median(door_connect),
                connect_ratio, bench_report::Drift(SpreadOf(sshd_connect)));
  bench_report::Target("doorhost --ssh, 100 callers at once: connect p99", figure, "at most 2x",
                       connect_ratio > 0 && connect_ratio <= 2);
  double screen_ratio = median(sshd_screen) > 0 ? median(door_screen) / median(sshd_screen) : 0;
  std::snprintf(figure, sizeof figure, "%.1f ms, %.2fx sshd's (drift %.2fx)", median(door_screen),
                screen_ratio, bench_report::Drift(SpreadOf(sshd_screen)));
  bench_report::Target("doorhost --ssh, 100 callers at once: first screen p99", figure,
                       "at most 2x", screen_ratio > 0 && screen_ratio <= 2 && failed == 0);
  std::snprintf(figure, sizeof figure, "%.2f MB (sshd %.2f MB a session)", median(door_rss),
                median(sshd_rss));
  bench_report::Target("doorhost --ssh, RSS of a node", figure, "at most sshd's",
                       median(door_rss) > 0 && median(door_rss) <= median(sshd_rss));
  return 0;
}
