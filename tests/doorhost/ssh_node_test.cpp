// `doorhost telnet --ssh` with real SSH clients on loopback: OpenSSH's ssh and PuTTY's plink
// log in with any name and use the wall; UTF-8 and code page 437 callers; a window change; a
// hang-up; what is not a shell is refused; the share per address and the busy line count SSH
// and telnet callers together; garbage before and after the key exchange; logins past the cap
// and past their deadline; the going-down notice; the host keys, made once and named.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/program_run.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;
using std::chrono::steady_clock;

const std::string down = "\x1b[B", enter = "\r";

std::string wall_of(int count, const std::string& prefix) {
  std::string wall;
  for (int i = 1; i <= count; ++i) wall += prefix + std::to_string(i) + "\r\n";
  return wall;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A port that was free a moment ago (the web listener takes no port 0).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A program of this machine's PATH, for program_run, which takes a path.
std::string on_path(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return name;
}

program_run::Result run_tool(const std::vector<std::string>& argv) {
  return program_run::run(on_path(argv[0]), {argv.begin() + 1, argv.end()});
}

// Reads the log until `what` is in it `count` times.
bool wait_count(Process& process, const std::string& what, size_t count) {
  auto end = steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
  while (count_of(process.log, what) < count && steady_clock::now() < end) process.read_log(20);
  return count_of(process.log, what) == count;
}

// A GET on the web listener; the whole answer.
std::string http_get(int port, const std::string& path) {
  RawClient plain;
  if (!plain.connect_to(port)) return "";
  plain.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  plain.wait_closed();
  return plain.text;
}

class DoorhostSsh : public ::testing::Test, protected temp_dir::VisitFolders {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_folders());
    home = "HOME=" + dir;  // plink's own files go here
  }
  void TearDown() override { remove_folders(); }

  bool start(Server& server, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--delay-scale", "0", "--ssh", "127.0.0.1:0"});
    return server.start_server(extra, data, run) && server.ssh_port > 0;
  }

  bool call(TerminalClient& caller, const std::vector<std::string>& argv,
            const std::string& term = "xterm", bool utf8 = true) {
    caller.answers = true;
    return caller.start(argv, term, utf8, {home});
  }

  std::string home;
};

TEST_F(DoorhostSsh, ASshCallerWithAnyNameStoresALineUnderThatName) {
  mkdir(data.c_str(), 0700);
  temp_dir::write_file(wall, wall_of(10, "line "));
  Server server;
  int web_port = free_port();
  ASSERT_TRUE(start(server, {"--web", std::to_string(web_port)})) << server.log;
  TerminalClient caller;
  ASSERT_TRUE(call(caller, ssh_command(server.ssh_port, "barsy")));
  ASSERT_TRUE(caller.wait_row(menu_row + 2, "leave")) << caller.output << server.log;
  for (int i = 1; i <= 10; ++i)
    EXPECT_NE(caller.screen->row(wall_top + i - 1).find("line " + std::to_string(i)),
              std::string::npos);
  ASSERT_TRUE(server.wait_log("node 1 ssh 127.0.0.1:")) << server.log;
  EXPECT_NE(server.log.find("connected (barsy)"), std::string::npos) << server.log;
  auto [listing, status] = run_plain({"who", "--run-dir", run});
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("1     ssh 127.0.0.1:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("barsy"), std::string::npos) << listing;
  EXPECT_NE(listing.find("xterm 80x25"), std::string::npos) << listing;
  caller.type(enter);
  ASSERT_TRUE(caller.wait_row(23, "\u25a0[\"")) << caller.screen->row(23);
  caller.type("hello over ssh\r");
  ASSERT_TRUE(caller.wait_row(wall_bottom, "hello over ssh")) << caller.output;
  ASSERT_TRUE(caller.wait_row(menu_row + 2, "leave"));
  caller.type(down + down + enter);
  EXPECT_EQ(caller.finish(), 0) << "ssh ends as after a shell: " << caller.output;
  ASSERT_TRUE(server.wait_log("left the door")) << server.log;

  auto [history, history_status] = run_plain({"wall", "history", "--data-dir", data});
  EXPECT_EQ(history_status, 0);
  EXPECT_NE(history.find("barsy\n        hello over ssh"), std::string::npos) << history;
  // The web view takes the line from the wall and its author from the record, each as it
  // looks again: wait for the author.
  std::string json;
  for (int i = 0; i < 100 && json.find("{\"author\":\"barsy\"") == std::string::npos; ++i) {
    json = http_get(web_port, "/wall.json");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(json.find("hello over ssh"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"author\":\"barsy\""), std::string::npos) << json;
}

// Each caller gets what his terminal shows: the terminal's answer to the character set test
// decides, else the pty's terminal type. Both clients, each way.
TEST_F(DoorhostSsh, UtfEightAndCodePage437CallersAreEachServedTheirOwn) {
  struct Case {
    const char* name;
    bool plink;
    std::string term;
    bool utf8;     // the terminal's own character set
    bool answers;  // the terminal answers the position request
    std::string typed;
  };
  const Case cases[] = {
      {"ssh, a UTF-8 terminal", false, "xterm", true, true, "Gr\u00fc\u00dfe"},
      {"plink, a code page 437 terminal", true, "xterm", false, true,
       "Gr\x81\xe1"
       "e"},
      {"ssh, TERM=ansi and no answer", false, "ansi", false, false,
       "Gr\x81\xe1"
       "e"},
  };
  Server server;
  ASSERT_TRUE(start(server, {"--charset", "auto"})) << server.log;
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalClient caller;
    caller.answers = c.answers;
    std::vector<std::string> argv =
        c.plink ? plink_command(server.ssh_port, "caller", server.ssh_fingerprint)
                : ssh_command(server.ssh_port, "caller");
    ASSERT_TRUE(caller.start(argv, c.term, c.utf8, {home}));
    ASSERT_TRUE(caller.wait_output("leave")) << caller.output;
    caller.type(enter);
    // The line input's frame: the black square is code page 437's FE.
    ASSERT_TRUE(caller.wait_output(c.utf8 ? "\u25a0[\"" : "\xfe[\"")) << caller.output;
    caller.type(c.typed + " " + c.name + "\r");
    ASSERT_TRUE(caller.wait_output(c.typed + " " + c.name)) << "the echo in his own set";
    ++stored;
    ASSERT_TRUE(caller.wait_output("leave"));
    caller.type(down + down + enter);
    caller.finish();
    std::string text = temp_dir::read_file(wall);
    EXPECT_NE(text.find(std::string("Gr\x81\xe1"
                                    "e ") +
                        c.name + "\r\n"),
              std::string::npos)
        << "stored in code page 437 whatever the caller's set: " << text;
  }
  EXPECT_EQ(stored, 3);
}

// The window change is a resize: `who` shows the new size and the host's notices go to the
// new last row.
TEST_F(DoorhostSsh, AWindowChangeIsAResize) {
  Server server;
  ASSERT_TRUE(start(server, {"--idle-timeout", "6"})) << server.log;
  TerminalClient caller;
  ASSERT_TRUE(call(caller, ssh_command(server.ssh_port, "wide")));
  ASSERT_TRUE(caller.wait_output("leave")) << caller.output;
  caller.resize(24, 100);
  bool resized = false;
  for (int i = 0; i < 200 && !resized; ++i) {
    resized = run_plain({"who", "--run-dir", run}).first.find("xterm 100x24") != std::string::npos;
    if (!resized) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(resized) << run_plain({"who", "--run-dir", run}).first;
  ASSERT_TRUE(caller.wait_output("\x1b[24;1H\x1b[0;1;33;44m Still there?")) << caller.output;
  caller.type(down + down + enter);
  caller.finish();
}

TEST_F(DoorhostSsh, AHangUpMidVisitEndsTheNodeAtOnceAndTheWallStaysWhole) {
  mkdir(data.c_str(), 0700);
  temp_dir::write_file(wall, wall_of(10, "kept "));
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  TerminalClient caller;
  ASSERT_TRUE(call(caller, ssh_command(server.ssh_port, "gone")));
  ASSERT_TRUE(caller.wait_output("leave"));
  caller.type(enter);
  ASSERT_TRUE(caller.wait_output("\u25a0[\""));
  caller.type("half a li");
  ASSERT_TRUE(caller.wait_output("half a li"));
  std::vector<long> pids = node_pids(run);
  ASSERT_EQ(pids.size(), 1u);
  auto hung_up = steady_clock::now();
  kill(caller.pid, SIGKILL);  // the client dies; its connection goes with it
  ASSERT_TRUE(server.wait_log("hung up")) << server.log;
  EXPECT_LT(steady_clock::now() - hung_up, std::chrono::seconds(5)) << server.log;
  for (int i = 0; i < 100 && !pid_gone(pids[0]); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(pid_gone(pids[0]));
  EXPECT_TRUE(node_pids(run).empty());
  EXPECT_EQ(temp_dir::read_file(wall), wall_of(10, "kept "));
}

// A command, a subsystem (sftp), forwarding and a shell without a pty are refused: the client
// says so and ends, and the server logs what was asked for. No node is taken.
TEST_F(DoorhostSsh, WhatIsNotAShellOnAPtyIsRefused) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  const std::string port = std::to_string(server.ssh_port);
  std::vector<std::string> exec = ssh_command(server.ssh_port, "x");
  exec.push_back("ls /");
  struct Case {
    std::vector<std::string> argv;
    const char* client_says;
    const char* log_says;
  };
  const Case cases[] = {
      {exec, "exec request failed", "asked for a command (exec)"},
      {{"sftp", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-P", port, "x@127.0.0.1"},
       "subsystem request failed",
       "asked for the sftp subsystem"},
      {ssh_command(server.ssh_port, "x",
                   {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:9"}),
       "remote port forwarding failed", "asked for port forwarding"},
      {ssh_command(server.ssh_port, "x", {"-T"}), "shell request failed",
       "asked for a shell without a terminal"},
  };
  for (const Case& c : cases) {
    program_run::Result result = run_tool(c.argv);
    EXPECT_NE(result.status, 0) << c.client_says;
    EXPECT_NE(result.out.find(c.client_says), std::string::npos) << result.out;
    EXPECT_TRUE(server.wait_log(std::string(c.log_says) + ", which is refused")) << server.log;
  }
  EXPECT_EQ(server.log.find(" connected"), std::string::npos) << "no node: " << server.log;
}

// One address's share counts telnet and SSH callers together, and so does the node limit; an
// SSH caller turned away reads why in his terminal.
TEST_F(DoorhostSsh, TheShareAndTheNodeLimitCountTelnetAndSshTogether) {
  struct Case {
    std::vector<std::string> options;
    std::string line;
  };
  const Case cases[] = {
      {{"--nodes-per-address", "2"}, "Your address already holds 2 nodes, the most one may."},
      {{"--nodes", "2"}, "All 2 nodes are busy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Server server;
    ASSERT_TRUE(start(server, c.options)) << server.log;
    RawClient telnet;
    ASSERT_TRUE(telnet.connect_to(server.port));
    ASSERT_TRUE(telnet.wait_text("leave"));
    TerminalClient first;
    ASSERT_TRUE(call(first, ssh_command(server.ssh_port, "first")));
    ASSERT_TRUE(first.wait_output("leave")) << first.output;
    TerminalClient second;
    ASSERT_TRUE(call(second, ssh_command(server.ssh_port, "second")));
    ASSERT_TRUE(second.wait_output(c.line + " Please call again later.")) << second.output;
    EXPECT_NE(second.finish(), -1) << "the turned-away client ends";
    RawClient late;
    ASSERT_TRUE(late.connect_to(server.port));
    ASSERT_TRUE(late.wait_closed());
    EXPECT_EQ(late.text, "\r\n" + c.line + " Please call again later.\r\n");
    EXPECT_TRUE(wait_count(server, "turned away: " + c.line, 2)) << server.log;
    first.type(down + down + enter);
    first.finish();
  }
}

// Garbage in place of the version line, a packet too long to be one, and bytes that break the
// encryption after the key exchange, and then in the middle of a visit: each connection ends,
// alone, and the board serves the next caller as before.
TEST_F(DoorhostSsh, AHostileClientEndsOnlyItsOwnConnection) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  const std::string garbage_lines[] = {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      std::string(8192, 'A'),
      std::string("SSH-2.0-hostile\r\n") + std::string("\xff\xff\xff\xf0", 4) +
          std::string(4096, '\x01'),
  };
  for (const std::string& garbage : garbage_lines) {
    RawClient plain;
    ASSERT_TRUE(plain.connect_to(server.ssh_port));
    plain.send(garbage);
    EXPECT_TRUE(plain.wait_closed()) << "the login ends on garbage";
  }
  for (bool in_visit : {false, true}) {
    SCOPED_TRACE(in_visit ? "in a visit" : "after the key exchange");
    ssh_session session = ssh_new();
    ASSERT_NE(session, nullptr);
    unsigned int port = static_cast<unsigned int>(server.ssh_port);
    int no = 0;
    long timeout_s = 10;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, "hostile");
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout_s);
    ASSERT_EQ(ssh_connect(session), SSH_OK) << ssh_get_error(session);
    ssh_channel channel = nullptr;
    if (in_visit) {
      ASSERT_EQ(ssh_userauth_none(session, nullptr), SSH_AUTH_SUCCESS) << "any name gets in";
      channel = ssh_channel_new(session);
      ASSERT_EQ(ssh_channel_open_session(channel), SSH_OK);
      ASSERT_EQ(ssh_channel_request_pty_size(channel, "xterm", 80, 25), SSH_OK);
      ASSERT_EQ(ssh_channel_request_shell(channel), SSH_OK);
      std::string shown;
      char bytes[4096];
      for (int i = 0; i < 200 && shown.find("leave") == std::string::npos; ++i) {
        int got = ssh_channel_read_timeout(channel, bytes, sizeof bytes, 0, 100);
        if (got > 0) shown.append(bytes, static_cast<size_t>(got));
      }
      ASSERT_NE(shown.find("leave"), std::string::npos) << shown;
    }
    int fd = ssh_get_fd(session);
    std::string noise(2048, '\x5a');
    ASSERT_GT(::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL), 0);
    RawClient watch;
    watch.fd = dup(fd);
    EXPECT_TRUE(watch.wait_closed()) << "the server let the connection go";
    if (channel != nullptr) ssh_channel_free(channel);
    ssh_free(session);
  }
  ASSERT_TRUE(server.wait_log("hung up")) << server.log;
  EXPECT_EQ(count_of(server.log, "left before a node"), 4u) << server.log;
  // The board is as it was.
  TerminalClient caller;
  ASSERT_TRUE(call(caller, ssh_command(server.ssh_port, "after")));
  ASSERT_TRUE(caller.wait_output("leave")) << caller.output << server.log;
  EXPECT_TRUE(server.alive());
}

// Connections that never log in take no node: past the cap of logins under way (as many as
// there are nodes, and an address's share of them) a connection is closed at once, and telnet
// callers still get in, even when there are as many logins as nodes.
TEST_F(DoorhostSsh, LoginsPastTheCapAreTurnedAwayWhileTelnetCallersGetIn) {
  struct Case {
    std::vector<std::string> options;
    int held;
    const char* log_says;
  };
  const Case cases[] = {
      {{"--nodes", "4", "--nodes-per-address", "0"}, 4, "4 logins are under way, as many as"},
      {{"--nodes-per-address", "2"}, 2, "its address has 2 logins under way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_says);
    Server server;
    ASSERT_TRUE(start(server, c.options)) << server.log;
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < c.held; ++i) {
      silent.push_back(std::make_unique<RawClient>());
      ASSERT_TRUE(silent.back()->connect_to(server.ssh_port));
    }
    // Each of them is in a login process: the server speaks first.
    for (auto& one : silent) ASSERT_TRUE(one->wait_text("SSH-2.0-")) << one->text;
    RawClient past;
    ASSERT_TRUE(past.connect_to(server.ssh_port));
    ASSERT_TRUE(past.wait_closed(5000)) << "closed at once";
    EXPECT_EQ(past.text, "") << "not even the banner";
    ASSERT_TRUE(server.wait_log(c.log_says)) << server.log;
    RawClient telnet;
    ASSERT_TRUE(telnet.connect_to(server.port));
    EXPECT_TRUE(telnet.wait_text("leave")) << "telnet callers still get in";
    telnet.send(down + down + enter);
    EXPECT_TRUE(telnet.wait_closed());
  }
}

std::vector<long> children_of(pid_t pid) {
  std::vector<long> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (long child = 0; in >> child;) children.push_back(child);
  return children;
}

// libssh runs in the caller's own process: when it dies of a fault in the middle of a login,
// that login ends and nothing else; the callers online go on.
TEST_F(DoorhostSsh, AFaultInALoginEndsOnlyThatLogin) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  TerminalClient online;
  ASSERT_TRUE(call(online, ssh_command(server.ssh_port, "online")));
  ASSERT_TRUE(online.wait_output("leave")) << online.output;
  std::vector<long> before = children_of(server.pid);
  RawClient logging_in;
  ASSERT_TRUE(logging_in.connect_to(server.ssh_port));
  ASSERT_TRUE(logging_in.wait_text("SSH-2.0-"));
  std::vector<long> login;
  for (long child : children_of(server.pid)) {
    if (std::find(before.begin(), before.end(), child) == before.end()) login.push_back(child);
  }
  ASSERT_EQ(login.size(), 1u) << "one process for the login";
  // An abort, as a failed assertion in a library ends a process (and as the sanitizers leave it).
  kill(static_cast<pid_t>(login[0]), SIGABRT);
  EXPECT_TRUE(logging_in.wait_closed());
  ASSERT_TRUE(server.wait_log("left before a node: its login process ended by signal 6"))
      << server.log;
  online.type(down + down + enter);
  EXPECT_EQ(online.finish(), 0) << "the caller online finished his visit";
  ASSERT_TRUE(server.wait_log("left the door"));
  EXPECT_TRUE(server.alive());
}

// An address that reconnects without pause is turned away at the SSH listener too, before any
// login process, with the one log line of the storm.
TEST_F(DoorhostSsh, AReconnectStormIsTurnedAwayAsOnTelnet) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  for (int i = 0; i < 45; ++i) {  // past the 30 a minute that a caller may make
    RawClient client;
    ASSERT_TRUE(client.connect_to(server.ssh_port));
    client.hang_up();
  }
  ASSERT_TRUE(server.wait_log("connects too often")) << server.log;
  RawClient probe;
  ASSERT_TRUE(probe.connect_to(server.ssh_port));
  EXPECT_TRUE(probe.wait_closed());
  EXPECT_EQ(probe.text, "") << "no login process, not even the banner";
  RawClient telnet;
  ASSERT_TRUE(telnet.connect_to(server.port));
  EXPECT_TRUE(telnet.wait_closed()) << "the storm counts on the telnet listener as well";
  server.read_log(500);
  EXPECT_EQ(count_of(server.log, "connects too often"), 1u) << server.log;
}

// A connection that does not log in is let go at the deadline, and its place is free again:
// with one node, the one login it allows is held until then.
TEST_F(DoorhostSsh, ALoginIsLetGoAtItsDeadlineAndItsPlaceIsFreeAgain) {
  Server server;
  ASSERT_TRUE(start(server, {"--nodes", "1", "--nodes-per-address", "0"})) << server.log;
  RawClient slow;
  ASSERT_TRUE(slow.connect_to(server.ssh_port));
  auto since = steady_clock::now();
  slow.send("SSH-2.0-slow\r\n");  // and then nothing
  ASSERT_TRUE(slow.wait_text("SSH-2.0-"));
  RawClient held_out;
  ASSERT_TRUE(held_out.connect_to(server.ssh_port));
  EXPECT_TRUE(held_out.wait_closed(5000)) << "no second login at once";
  ASSERT_TRUE(slow.wait_closed(20000));
  auto took = steady_clock::now() - since;
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LE(took, std::chrono::seconds(14));
  ASSERT_TRUE(server.wait_log("did not get through the key exchange within 10 s")) << server.log;
  TerminalClient caller;
  ASSERT_TRUE(call(caller, ssh_command(server.ssh_port, "next")));
  EXPECT_TRUE(caller.wait_output("leave")) << caller.output << server.log;
}

// The going-down notice reaches SSH callers as it reaches telnet callers.
TEST_F(DoorhostSsh, SshCallersHearThatTheBoardIsGoingDown) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  TerminalClient caller;
  ASSERT_TRUE(call(caller, ssh_command(server.ssh_port, "staying")));
  ASSERT_TRUE(caller.wait_output("leave"));
  kill(server.pid, SIGTERM);
  ASSERT_TRUE(caller.wait_output("going down in 10 seconds")) << caller.output;
  caller.type(down + down + enter);
  EXPECT_EQ(caller.finish(), 0);
  int status = server.finish();
  ASSERT_TRUE(WIFEXITED(status)) << server.log;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The keys: made at the first start, mode 0600, the same at the next start; their fingerprints
// (as ssh-keygen gives them) in the log and from `doorhost check`, never the keys themselves.
TEST_F(DoorhostSsh, HostKeysAreMadeOnceKeptPrivateAndNamed) {
  std::string fingerprints[2];
  for (std::string& fingerprint : fingerprints) {
    Server server;
    ASSERT_TRUE(start(server)) << server.log;
    fingerprint = server.ssh_fingerprint;
    EXPECT_EQ(server.log.find("PRIVATE KEY"), std::string::npos);
    for (const char* name : {"ssh_host_ed25519_key", "ssh_host_rsa_key"}) {
      std::string path = data + "/" + name;
      struct stat info {};
      ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
      program_run::Result listed = run_tool({"ssh-keygen", "-l", "-f", path});
      ASSERT_EQ(listed.status, 0) << listed.out;
      std::string keygen = listed.out.substr(listed.out.find("SHA256:"));
      keygen = keygen.substr(0, keygen.find(' '));
      EXPECT_NE(server.log.find("ssh host key " +
                                std::string(name[9] == 'e' ? "ED25519 " : "RSA ") + keygen),
                std::string::npos)
          << server.log;
    }
    kill(server.pid, SIGTERM);
    server.finish();
  }
  EXPECT_FALSE(fingerprints[0].empty());
  EXPECT_EQ(fingerprints[0], fingerprints[1]) << "kept, not made again";
  EXPECT_EQ(temp_dir::names(data).size(), 2u) << "no temporary file left";
  auto [checked, status] = run_plain(
      {"check", "--data-dir", data, "--door", ZVKLINE_PEX_PATH, "--settings", SAMPLE_SETTINGS});
  EXPECT_EQ(status, 0) << checked;
  EXPECT_NE(checked.find("ssh host key ED25519 " + fingerprints[0]), std::string::npos) << checked;
  EXPECT_NE(checked.find("ssh host key RSA SHA256:"), std::string::npos) << checked;
}

// --ssh-key: a key of the sysop's own serves (plink checks it by ssh-keygen's fingerprint) and
// no key is made; keys that cannot serve are named and the server does not start.
TEST_F(DoorhostSsh, GivenKeysServeAndBadOnesAreNamed) {
  auto keygen = [&](const std::string& name, const std::string& type,
                    const std::string& passphrase = "") {
    std::string path = dir + "/" + name;
    program_run::Result made =
        run_tool({"ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", "", "-f", path});
    EXPECT_EQ(made.status, 0) << made.out;
    return path;
  };
  std::string ecdsa = keygen("own_ecdsa", "ecdsa");
  program_run::Result listed = run_tool({"ssh-keygen", "-l", "-f", ecdsa});
  std::string fingerprint = listed.out.substr(listed.out.find("SHA256:"));
  fingerprint = fingerprint.substr(0, fingerprint.find(' '));
  {
    Server server;
    ASSERT_TRUE(start(server, {"--ssh-key", ecdsa})) << server.log;
    EXPECT_NE(server.log.find("ssh host key ECDSA " + fingerprint), std::string::npos)
        << server.log;
    TerminalClient caller;
    ASSERT_TRUE(call(caller, plink_command(server.ssh_port, "own", fingerprint)));
    ASSERT_TRUE(caller.wait_output("leave")) << caller.output << server.log;
    caller.type(down + down + enter);
    caller.finish();
    for (const std::string& name : temp_dir::names(data))
      EXPECT_EQ(name.find("ssh_host_"), std::string::npos) << "no key made: " << name;
  }
  std::string open_key = keygen("open_key", "ed25519");
  chmod(open_key.c_str(), 0644);
  std::string locked = keygen("locked_key", "ed25519", "a passphrase");
  std::string second = keygen("second_ed25519", "ed25519");
  std::string public_only = dir + "/public_only";
  temp_dir::write_file(public_only, temp_dir::read_file(ecdsa + ".pub"));
  chmod(public_only.c_str(), 0600);
  struct Case {
    std::vector<std::string> keys;
    std::string message;
  };
  const Case cases[] = {
      {{open_key}, "others may read or change it (mode 0644)"},
      {{locked}, "no private key that can be read"},
      {{public_only}, "no private key that can be read"},
      {{dir + "/missing"}, "cannot read the SSH host key " + dir + "/missing"},
      {{second, keygen("third_ed25519", "ed25519")}, "two ED25519 keys"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"telnet", "--listen", "127.0.0.1:0", "--ssh",
                                          "127.0.0.1:0"};
    for (const std::string& option : door_options(data, run)) arguments.push_back(option);
    for (const std::string& key : c.keys) {
      arguments.push_back("--ssh-key");
      arguments.push_back(key);
    }
    auto [text, status] = run_plain(arguments);
    EXPECT_EQ(status, 1) << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos);
  }
}

}  // namespace
