// The packages as a sysop installs them, under a real systemd: a Debian 12 minbase tree
// (debootstrap, kept in the build folder between runs) booted with systemd-nspawn, the package
// that `make deb` builds installed into it with apt, and the board checked from this machine
// over loopback: telnet callers on port 23 and a root `wall add` all on the wall and in the
// record with their authors, the web's JSON and Atom feed, the journal's lines, a BBS's user in
// the group zvkline on the same wall, the reload, the capabilities, the stop's notice within
// the stop time, and the wall and the record whole after a restart. Needs root and a kernel
// that lets nspawn boot a container; skipped with the reason where it cannot.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/program_run.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/web/web_client.h"

namespace {

using net_fixture::RawClient;
using program_run::Result;
using std::chrono::steady_clock;

const std::string build_root = BUILD_ROOT;
const std::string nspawn_dir = build_root + "/nspawn";
const std::string pristine = nspawn_dir + "/bookworm";     // the minbase tree, kept between runs
const std::string machine_root = nspawn_dir + "/machine";  // a fresh copy for each run
const std::string deb_dir = build_root + "/deb";
constexpr const char* down = "\x1b[B";
constexpr int container_life_s = 900;  // the container's most, whatever becomes of the test
constexpr int stop_time_s = 15;        // the unit's TimeoutStopSec

Result shell(const std::string& command) {
  return program_run::run("/bin/sh", {"-c", command});
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The Debian mirror this machine's apt uses for bookworm, so that the tree comes from the same
// place as every other package here.
std::string debian_mirror() {
  Result found = shell(
      "for f in /etc/apt/sources.list.d/*.sources; do [ -f \"$f\" ] && awk '"
      "/^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == \"bookworm\") "
      "ok = 1 } /^$/ { if (ok && uri) { print uri; exit } ok = 0; uri = \"\" } "
      "END { if (ok && uri) print uri }' \"$f\"; done; "
      "[ -f /etc/apt/sources.list ] && awk '$1 == \"deb\" && $3 == \"bookworm\" { print $2 }' "
      "/etc/apt/sources.list");
  std::string mirror = found.out.substr(0, found.out.find('\n'));
  return mirror.rfind("http", 0) == 0 ? mirror : "";
}

// Whether a port of this machine's loopback is free to listen on (the container shares it).
bool port_free(int port, const char* address = "0.0.0.0") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &at.sin_addr);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  close(fd);
  return free;
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  socklen_t length = sizeof at;
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  close(fd);
  return ntohs(at.sin_port);
}

// A caller on the board's telnet port who adds `text` and leaves; false with what he saw.
bool telnet_caller_adds(int port, const std::string& text, std::string& seen) {
  RawClient caller;
  // A service just started listens a moment after systemd calls it active.
  bool done = caller.connect_to(port);
  for (int i = 0; i < 100 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = caller.connect_to(port);
  }
  done = done && caller.wait_text("leave");
  if (done) caller.send("\r");
  done = done && caller.wait_text("\xfe[\"");
  if (done) caller.send(text + "\r");
  done = done && caller.wait_text(text);
  if (done) caller.send(std::string(down) + down + "\r");
  done = done && caller.wait_closed();
  seen = caller.text;
  return done;
}

// The booted container: systemd-nspawn under `timeout`, and its own systemd, whose namespaces
// the commands enter.
struct Container {
  pid_t timeout_pid = -1;
  pid_t init_pid = -1;
  std::string log = nspawn_dir + "/machine.log";

  ~Container() { stop(); }

  // False with the reason; `cannot_run` when nspawn itself gave up at once (no right to make a
  // container here), not the container's system.
  bool boot(std::string& why, bool& cannot_run) {
    cannot_run = false;
    timeout_pid = fork();
    if (timeout_pid == 0) {
      setsid();
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      std::string life = std::to_string(container_life_s);
      execlp("timeout", "timeout", "--kill-after=10", life.c_str(), "systemd-nspawn", "-b", "-D",
             machine_root.c_str(), "--register=no", "--keep-unit", "--console=passive",
             "--machine=zvkline-test", nullptr);
      _exit(127);
    }
    // timeout's child is nspawn, whose child is the container's systemd.
    for (int i = 0; i < 300 && init_pid <= 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int status = 0;
      if (waitpid(timeout_pid, &status, WNOHANG) == timeout_pid) {
        timeout_pid = -1;
        why = "systemd-nspawn ended at once: " + temp_dir::read_file(log);
        cannot_run = true;
        return false;
      }
      Result found =
          shell("n=$(pgrep -P " + std::to_string(timeout_pid) + ") && pgrep -P \"$n\" -x systemd");
      init_pid = std::atoi(found.out.c_str());
    }
    if (init_pid <= 0) {
      why = "no systemd came up in the container: " + temp_dir::read_file(log);
      return false;
    }
    // systemctl can ask only once the container's systemd has its bus.
    Result running;
    for (int i = 0; i < 600; ++i) {
      running = run("systemctl is-system-running --wait", 120);
      if (running.out.find("Failed to connect to bus") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (running.out.find("running") == std::string::npos &&
        running.out.find("degraded") == std::string::npos) {
      why = "the container's systemd did not finish its start (" + running.out +
            "): " + temp_dir::read_file(log);
      return false;
    }
    return true;
  }

  // A shell command inside the container, as root, within `limit_s`.
  Result run(const std::string& command, int limit_s = 120) const {
    return program_run::run("/usr/bin/timeout",
                            {std::to_string(limit_s), "nsenter", "-t", std::to_string(init_pid),
                             "-a", "/bin/sh", "-c", command},
                            {"DEBIAN_FRONTEND=noninteractive", "LC_ALL=C.UTF-8"});
  }

  // The container shuts down on SIGTERM to nspawn; it is killed when it takes too long.
  void stop() {
    if (timeout_pid <= 0) return;
    Result nspawn = shell("pgrep -P " + std::to_string(timeout_pid));
    int nspawn_pid = std::atoi(nspawn.out.c_str());
    if (nspawn_pid > 0) kill(nspawn_pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(timeout_pid, nullptr, WNOHANG) == timeout_pid) {
        timeout_pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(-timeout_pid, SIGKILL);
    waitpid(timeout_pid, nullptr, 0);
    timeout_pid = -1;
  }
};

class ServiceUnderSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "booting a container with systemd-nspawn and installing a package need root";
    ASSERT_EQ(shell("command -v systemd-nspawn && command -v debootstrap").status, 0)
        << "systemd-nspawn or debootstrap is missing: scripts/bootstrap tests installs them";
    mkdir(nspawn_dir.c_str(), 0755);
    // One such test at a time on this machine: the container listens on the machine's port 23.
    lock_fd = open("/tmp/zvkline-nspawn-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
  }
  void TearDown() override {
    container.stop();
    if (exists(machine_root)) shell("rm -rf '" + machine_root + "'");
    if (lock_fd >= 0) close(lock_fd);
  }

  // The minbase tree, made once with debootstrap from this machine's mirror and kept.
  void make_pristine_tree() {
    if (exists(pristine + "/.zvkline-tree-complete")) return;
    std::string mirror = debian_mirror();
    ASSERT_FALSE(mirror.empty()) << "no Debian mirror for bookworm in this machine's apt sources";
    std::string fresh = pristine + ".new";
    Result made = shell("rm -rf '" + fresh +
                        "' && debootstrap --variant=minbase "
                        "--include=systemd,systemd-sysv,dbus bookworm '" +
                        fresh + "' " + mirror + " && cp /etc/resolv.conf '" + fresh +
                        "/etc/' && chroot '" + fresh + "' apt-get update -qq && touch '" + fresh +
                        "/.zvkline-tree-complete' && rm -rf '" + pristine + "' && mv '" + fresh +
                        "' '" + pristine + "'");
    ASSERT_EQ(made.status, 0) << made.out.substr(made.out.size() > 4000 ? made.out.size() - 4000
                                                                        : 0);
  }

  Container container;
  int lock_fd = -1;
};

TEST_F(ServiceUnderSystemd, TheInstalledBoardServesCallersAndKeepsItsWallAndRecord) {
  ASSERT_TRUE(port_free(23)) << "port 23 of this machine is in use: the container's board needs it";
  Result built = program_run::run(SOURCE_DIR "/scripts/deb", {deb_dir}, {"JOBS=8"});
  ASSERT_EQ(built.status, 0) << built.out;
  ASSERT_NO_FATAL_FAILURE(make_pristine_tree());
  Result copied =
      shell("rm -rf '" + machine_root + "' && cp -a '" + pristine + "' '" + machine_root +
            "' && cp '" + deb_dir + "'/zvkline-door_*.deb '" + machine_root + "/root/'");
  ASSERT_EQ(copied.status, 0) << copied.out;
  std::string why;
  bool cannot_run = false;
  if (!container.boot(why, cannot_run)) {
    if (cannot_run) GTEST_SKIP() << "systemd-nspawn cannot make a container here: " << why;
    FAIL() << why;
  }

  // apt installs the package with what it needs; the service is started at once.
  Result installed =
      container.run("apt-get update -qq && apt-get install -y -q /root/zvkline-door_*.deb", 600);
  ASSERT_EQ(installed.status, 0) << installed.out;
  EXPECT_EQ(container.run("systemctl is-active zvkline").out, "active\n");
  EXPECT_EQ(container.run("systemctl is-enabled zvkline").out, "enabled\n");
  EXPECT_EQ(container.run("stat -c '%U:%G %a' /var/lib/zvkline").out, "zvkline:zvkline 2770\n");
  // The running unit's hardening, as systemd itself rates it.
  Result rated = container.run("systemd-analyze security zvkline");
  const std::string overall = "Overall exposure level for zvkline.service: ";
  size_t said = rated.out.find(overall);
  ASSERT_NE(said, std::string::npos) << rated.out;
  double exposure = std::stod(rated.out.substr(said + overall.size()));
  EXPECT_LE(exposure, 2.0) << rated.out;
  std::printf("[   NOTE   ] systemd-analyze security rates the package's unit %.1f\n", exposure);

  // A telnet caller on port 23, the sysop's line as root, another caller.
  std::string seen;
  ASSERT_TRUE(telnet_caller_adds(23, "first caller was here", seen)) << seen;
  Result added = container.run(
      "doorhost wall add 'the sysop says hello' --data-dir /var/lib/zvkline "
      "--settings /etc/zvkline/zvkline.ini");
  ASSERT_EQ(added.status, 0) << added.out;
  ASSERT_TRUE(telnet_caller_adds(23, "second caller was here", seen)) << seen;
  Result owners = container.run("find /var/lib/zvkline ! -user zvkline -o ! -group zvkline");
  EXPECT_EQ(owners.out, "") << "files root's wall add left as root's";
  Result wall = container.run("doorhost wall list --data-dir /var/lib/zvkline");
  EXPECT_NE(wall.out.find("first caller was here"), std::string::npos) << wall.out;
  EXPECT_NE(wall.out.find("the sysop says hello    (sysop)"), std::string::npos) << wall.out;
  EXPECT_NE(wall.out.find("second caller was here"), std::string::npos) << wall.out;
  Result history = container.run("doorhost wall history --data-dir /var/lib/zvkline");
  ASSERT_EQ(history.status, 0) << history.out;
  for (const char* part : {"local, node 1, 127.0.0.1:", "first caller was here", "sysop",
                           "the sysop says hello", "second caller was here"})
    EXPECT_NE(history.out.find(part), std::string::npos) << part << " in\n" << history.out;

  // The web listener through the options file, and a restart.
  int web_port = free_loopback_port();
  Result web_on =
      container.run("sed -i 's|^WEB=.*|WEB=--web 127.0.0.1:" + std::to_string(web_port) +
                    "|' /etc/zvkline/service.conf && systemctl restart zvkline && "
                    "systemctl is-active zvkline");
  ASSERT_EQ(web_on.out, "active\n")
      << web_on.out << container.run("journalctl -u zvkline -n 20").out;
  web_client::Reply json;
  for (int i = 0; i < 50 && json.status != 200; ++i) {
    json = web_client::request(static_cast<uint16_t>(web_port), "GET", "/wall.json");
    if (json.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(json.status, 200);
  EXPECT_NE(json.body.find("\"sysop\""), std::string::npos) << json.body;
  EXPECT_NE(json.body.find("second caller was here"), std::string::npos) << json.body;
  web_client::Reply atom =
      web_client::request(static_cast<uint16_t>(web_port), "GET", "/wall.atom");
  EXPECT_EQ(atom.status, 200);
  EXPECT_NE(atom.body.find("<name>sysop</name>"), std::string::npos) << atom.body;
  EXPECT_NE(atom.body.find("the sysop says hello"), std::string::npos) << atom.body;

  // The journal holds the callers' lines.
  Result journal = container.run("journalctl -u zvkline --no-pager -o cat");
  EXPECT_NE(journal.out.find("node 1 127.0.0.1:"), std::string::npos) << journal.out;
  EXPECT_NE(journal.out.find(" connected"), std::string::npos) << journal.out;
  EXPECT_NE(journal.out.find("disconnected after"), std::string::npos) << journal.out;

  // A BBS's user in the group zvkline runs the door on standard I/O on the service's wall.
  Result bbs = container.run(
      "useradd -m -G zvkline bbs && cd /home/bbs && "
      "{ sleep 3; printf '\\r'; sleep 2; printf 'a line from the bbs\\r'; sleep 2; "
      "printf '\\033[B\\033[B\\r'; sleep 3; } | runuser -u bbs -- doorhost stdio --user Bbsuser "
      "--delay-scale 0 "
      "--charset cp437 --data-dir /var/lib/zvkline --settings /etc/zvkline/zvkline.ini "
      ">/dev/null; echo \"exit $?\"",
      60);
  EXPECT_NE(bbs.out.find("exit 0"), std::string::npos) << bbs.out;
  json = web_client::request(static_cast<uint16_t>(web_port), "GET", "/wall.json");
  EXPECT_NE(json.body.find("a line from the bbs"), std::string::npos) << json.body;
  EXPECT_NE(json.body.find("Bbsuser"), std::string::npos) << json.body;
  EXPECT_EQ(container.run("find /var/lib/zvkline ! -group zvkline").out, "")
      << "the BBS's user left files the service cannot share";

  // systemctl reload reads the settings again; the server goes on.
  EXPECT_EQ(container.run("systemctl reload zvkline && sleep 1 && systemctl is-active zvkline").out,
            "active\n");
  EXPECT_NE(container.run("journalctl -u zvkline --no-pager -o cat")
                .out.find("reload: the settings file is as it was"),
            std::string::npos);

  // With a caller online: the server alone holds CAP_NET_BIND_SERVICE (bit 10), its node none.
  RawClient staying;
  ASSERT_TRUE(staying.connect_to(23));
  ASSERT_TRUE(staying.wait_text("leave")) << staying.text;
  Result caps = container.run(
      "main=$(systemctl show -p MainPID --value zvkline); for s in /proc/[0-9]*/status; do "
      "grep -q '^Name:[[:space:]]*doorhost$' $s || continue; p=${s#/proc/}; p=${p%/status}; "
      "printf '%s %s\\n' \"$([ $p = $main ] && echo server || echo other)\" "
      "\"$(sed -n 's/^CapEff:[[:space:]]*//p' $s)\"; done");
  EXPECT_NE(caps.out.find("server 0000000000000400"), std::string::npos) << caps.out;
  EXPECT_NE(caps.out.find("other 0000000000000000"), std::string::npos) << caps.out;
  EXPECT_EQ(caps.out.find("other 0000000000000400"), std::string::npos) << caps.out;

  // systemctl stop tells the caller online and ends within the unit's stop time.
  auto stopped_at = steady_clock::now();
  std::future<Result> stopping =
      std::async(std::launch::async, [&] { return container.run("systemctl stop zvkline", 60); });
  EXPECT_TRUE(staying.wait_text("The board is going down in 10 seconds")) << staying.text;
  Result stop = stopping.get();
  auto took = steady_clock::now() - stopped_at;
  EXPECT_EQ(stop.status, 0) << stop.out;
  EXPECT_LT(took, std::chrono::seconds(stop_time_s));
  EXPECT_EQ(container.run("systemctl is-active zvkline").out, "inactive\n");
  EXPECT_TRUE(staying.wait_closed());

  // Started again: the wall and the record as they were, and the check finds nothing wrong.
  ASSERT_EQ(container.run("systemctl start zvkline && systemctl is-active zvkline").out,
            "active\n");
  Result after = container.run("doorhost wall history --data-dir /var/lib/zvkline");
  for (const char* part : {"first caller was here", "the sysop says hello",
                           "second caller was here", "a line from the bbs", "Bbsuser"})
    EXPECT_NE(after.out.find(part), std::string::npos) << part << " in\n" << after.out;
  Result check = container.run(
      "doorhost check --settings /etc/zvkline/zvkline.ini "
      "--data-dir /var/lib/zvkline");
  EXPECT_EQ(check.status, 0) << check.out;
  ASSERT_TRUE(telnet_caller_adds(23, "a caller after the restart", seen)) << seen;

  // Removed, the package leaves the wall and its record; purged, it takes them.
  Result removed = container.run("apt-get remove -y -q zvkline-door", 300);
  ASSERT_EQ(removed.status, 0) << removed.out;
  EXPECT_EQ(container
                .run("test -s '/var/lib/zvkline/ZVK!LINE.DAT' && "
                     "test -s '/var/lib/zvkline/ZVK!LINE.DB' && echo kept")
                .out,
            "kept\n");
  EXPECT_NE(container.run("systemctl is-active zvkline").out, "active\n");
  Result purged = container.run("apt-get purge -y -q zvkline-door", 300);
  ASSERT_EQ(purged.status, 0) << purged.out;
  EXPECT_EQ(container.run("ls -d /var/lib/zvkline /etc/zvkline 2>&1 | grep -c 'No such'").out,
            "2\n");
}

}  // namespace
