// `doorhost telnet` with callers on loopback: a real telnet client uses the wall; a scripted
// client that repeats every request is answered once and sends IAC 255 in its text; hang-ups
// during the reveal and during line input end the node at once and leave the wall whole; the node
// limit, the idle caller, the shutdown, `doorhost who`, and addresses that cannot be listened on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/doorhost/net_fixture.h"
#include "tests/doorhost/temp_dir.h"

namespace {

using namespace net_fixture;
using std::chrono::steady_clock;

const std::string IAC = "\xff", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe",
                  SB = "\xfa", SE = "\xf0";
const std::string ECHO_OPT = std::string(1, '\x01'), SGA = "\x03", BINARY = std::string(1, '\0'),
                  TTYPE = "\x18", NAWS = "\x1f", LINEMODE = "\x22";
const std::string down = "\x1b[B", enter = "\r";

std::string wall_of(int count, const std::string& prefix) {
  std::string wall;
  for (int i = 1; i <= count; ++i) wall += prefix + std::to_string(i) + "\r\n";
  return wall;
}

class DoorhostTelnet : public ::testing::Test, protected temp_dir::VisitFolders {
 protected:
  void SetUp() override { ASSERT_TRUE(make_folders()); }
  void TearDown() override { remove_folders(); }

  bool start(Server& server, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--delay-scale", "0"});
    return server.start_server(extra, data, run);
  }
};

TEST_F(DoorhostTelnet, ARealTelnetClientSeesTheWallAddsALineAndLeaves) {
  mkdir(data.c_str(), 0700);
  temp_dir::write_file(wall, wall_of(10, "line "));
  Server server;
  ASSERT_TRUE(start(server, {"--charset", "auto"})) << server.log;
  TelnetTerminal caller;
  ASSERT_TRUE(caller.start(server.port));
  ASSERT_TRUE(caller.wait_row(menu_row + 2, "leave")) << caller.output;
  for (int i = 1; i <= 10; ++i)
    EXPECT_NE(caller.screen->row(wall_top + i - 1).find("line " + std::to_string(i)),
              std::string::npos);
  caller.type(enter);
  ASSERT_TRUE(caller.wait_row(23, "\u25a0[\"")) << caller.screen->row(23);
  // xterm announces itself, so the caller gets UTF-8 and types UTF-8.
  caller.type("Gr\u00fc\u00dfe vom Telnet\r");
  ASSERT_TRUE(caller.wait_row(wall_bottom, "Gr\u00fc\u00dfe vom Telnet")) << caller.output;
  ASSERT_TRUE(caller.wait_row(wall_top, "line 2"));
  ASSERT_TRUE(caller.wait_row(menu_row + 2, "leave"));
  caller.type(down + down + enter);
  ASSERT_TRUE(server.wait_log("disconnected after")) << server.log;
  EXPECT_NE(server.log.find("left the door"), std::string::npos) << server.log;
  EXPECT_EQ(temp_dir::read_file(wall), wall_of(10, "line ").substr(8) +
                                           "Gr\x81\xe1"
                                           "e vom Telnet\r\n");
  caller.finish();
}

TEST_F(DoorhostTelnet, AClientThatRepeatsEveryRequestIsAnsweredOnceAndIacPassesBothWays) {
  mkdir(data.c_str(), 0700);
  // A stored line holding code page 437's FF (a non-breaking space) must reach the caller as
  // IAC IAC.
  temp_dir::write_file(wall, "nbsp[\xff]\r\n");
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  RawClient client;
  ASSERT_TRUE(client.connect_to(server.port));
  std::string twice;
  for (const std::string& request : {DO + ECHO_OPT, DO + SGA, DO + BINARY, WILL + BINARY,
                                     WILL + NAWS, WILL + TTYPE, WILL + LINEMODE, DO + "\x05"}) {
    twice += IAC + request + IAC + request;
  }
  twice += IAC + SB + NAWS + std::string("\x00\x50\x00\x19", 4) + IAC + SE;
  twice += IAC + SB + NAWS + std::string("\x00\x50\x00\x19", 4) + IAC + SE;
  client.send(twice);
  ASSERT_TRUE(client.wait_text("leave")) << client.text;
  // Repeat it all once more, late, and answer the terminal type twice.
  client.send(twice + IAC + SB + TTYPE + std::string(1, '\0') + "ANSI" + IAC + SE + IAC + SB +
              TTYPE + std::string(1, '\0') + "ANSI" + IAC + SE);
  client.send(enter);
  ASSERT_TRUE(client.wait_text("\xfe[\"")) << "code page 437 on the wire by default";
  client.send("a" + IAC + IAC + "b" + IAC + "\xf1" /* NOP */ + "c\r");
  ASSERT_TRUE(
      client.wait_text("a\xff"
                       "bc"));
  client.send(down + down + enter);
  ASSERT_TRUE(client.wait_closed());

  std::vector<std::string> expected = {
      IAC + WILL + ECHO_OPT,
      IAC + WILL + SGA,
      IAC + WILL + BINARY,
      IAC + DO + BINARY,
      IAC + DO + NAWS,
      IAC + DO + TTYPE,
      IAC + SB + TTYPE + "\x01" + IAC + SE,
      IAC + DONT + LINEMODE,
      IAC + WONT + "\x05",
  };
  std::vector<std::string> got = client.commands;
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected) << "every answer exactly once";
  EXPECT_NE(client.text.find("nbsp[\xff]"), std::string::npos) << "IAC IAC became one FF";
  std::string empty_lines;
  for (int i = 0; i < 9; ++i) empty_lines += "\r\n";
  EXPECT_EQ(temp_dir::read_file(wall), empty_lines +
                                           "a\xff"
                                           "bc\r\n");
  ASSERT_TRUE(server.wait_log("left the door"));
}

// A client that speaks no telnet (nc, socat) gets the door without a terminal type: the host
// stops waiting for one when none of its requests was answered, and says so in the log. (How
// soon its first screen comes is the bench's figure.)
TEST_F(DoorhostTelnet, AClientThatAnswersNoRequestGetsTheDoorWithoutATerminalType) {
  Server server;
  ASSERT_TRUE(start(server, {"--charset", "auto"})) << server.log;
  RawClient silent;
  ASSERT_TRUE(silent.connect_to(server.port));
  ASSERT_TRUE(silent.wait_text("leave")) << silent.text;
  EXPECT_NE(silent.text.find("\x1b[6n"), std::string::npos) << "the character set test came first";
  EXPECT_EQ(silent.text.find("\xe2\x96"), std::string::npos) << "code page 437, not UTF-8";
  ASSERT_TRUE(
      server.wait_log("terminal (no type) of unknown size, code page 437 by no terminal "
                      "type\n"))
      << server.log;
  silent.send(down + down + enter);
  ASSERT_TRUE(silent.wait_closed());
}

// A client that answers at once but names its terminal type late (a slow line, a slow client)
// is still waited for: the type decides its character set.
TEST_F(DoorhostTelnet, AClientThatAnswersButNamesItsTypeLateIsWaitedFor) {
  Server server;
  ASSERT_TRUE(start(server, {"--charset", "auto"})) << server.log;
  RawClient client;
  ASSERT_TRUE(client.connect_to(server.port));
  client.send(IAC + WILL + TTYPE + IAC + WILL + NAWS + IAC + SB + NAWS +
              std::string("\x00\x50\x00\x19", 4) + IAC + SE);
  const std::string send_type = IAC + SB + TTYPE + std::string(1, '\x01') + IAC + SE;
  auto asked = [&] {
    return std::find(client.commands.begin(), client.commands.end(), send_type) !=
           client.commands.end();
  };
  auto end = steady_clock::now() + std::chrono::milliseconds(wait_limit_ms);
  while (!asked() && steady_clock::now() < end && client.read_some(20)) {
  }
  ASSERT_TRUE(asked()) << "the host asks for the type";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the silent client's wait
  client.send(IAC + SB + TTYPE + std::string(1, '\0') + "xterm" + IAC + SE);
  ASSERT_TRUE(client.wait_text("leave")) << client.text;
  client.send(enter);
  ASSERT_TRUE(client.wait_text("\xe2\x96\xa0[\"")) << "UTF-8 for an xterm";
  ASSERT_TRUE(server.wait_log("terminal xterm 80x25, UTF-8 by the terminal type\n")) << server.log;
  client.send("\r" + down + down + enter);
  ASSERT_TRUE(client.wait_closed());
}

TEST_F(DoorhostTelnet, AHangUpDuringTheRevealOrLineInputEndsTheNodeAtOnceAndTheWallStaysWhole) {
  mkdir(data.c_str(), 0700);
  temp_dir::write_file(wall, wall_of(10, "kept "));
  for (bool in_input : {false, true}) {
    Server server;
    // During the reveal the pauses are slow: it alone takes about 18 s, so an end within a few
    // seconds can only come from noticing the hang-up.
    ASSERT_TRUE(server.start_server({"--delay-scale", in_input ? "0" : "5"}, data, run))
        << server.log;
    RawClient client;
    ASSERT_TRUE(client.connect_to(server.port));
    if (in_input) {
      ASSERT_TRUE(client.wait_text("leave"));
      client.send(enter);
      ASSERT_TRUE(client.wait_text("\xfe[\""));
      client.send("half a li");
      ASSERT_TRUE(client.wait_text("half a li"));
    } else {
      ASSERT_TRUE(client.wait_text("kept 10"));
    }
    std::vector<long> pids = node_pids(run);
    ASSERT_EQ(pids.size(), 1u);
    auto hung_up = steady_clock::now();
    client.hang_up();
    ASSERT_TRUE(server.wait_log("hung up")) << server.log;
    EXPECT_LT(steady_clock::now() - hung_up, std::chrono::seconds(5)) << server.log;
    for (int i = 0; i < 100 && !pid_gone(pids[0]); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(pid_gone(pids[0])) << "the server reaped the node";
    EXPECT_TRUE(node_pids(run).empty()) << "its status is gone";
    EXPECT_EQ(temp_dir::read_file(wall), wall_of(10, "kept "));
  }
  EXPECT_EQ(temp_dir::count_entries(data), 1) << "no temporary file left beside the wall";
}

TEST_F(DoorhostTelnet, ACallerPastTheNodeLimitGetsOneLineAndIsLetGo) {
  Server server;
  ASSERT_TRUE(start(server, {"--nodes", "1"})) << server.log;
  EXPECT_TRUE(server.wait_log(" 1 node, shared by all callers")) << server.log;
  RawClient first;
  ASSERT_TRUE(first.connect_to(server.port));
  ASSERT_TRUE(first.wait_text("leave"));
  RawClient second;
  ASSERT_TRUE(second.connect_to(server.port));
  ASSERT_TRUE(second.wait_closed());
  EXPECT_EQ(second.text, "\r\nThe only node is busy. Please call again later.\r\n");
  EXPECT_TRUE(second.commands.empty());
  ASSERT_TRUE(server.wait_log("turned away: The only node is busy."));
  first.send(down + down + enter);
  ASSERT_TRUE(first.wait_closed());
  ASSERT_TRUE(server.wait_log("left the door"));
  // The node is free again.
  RawClient third;
  ASSERT_TRUE(third.connect_to(server.port));
  ASSERT_TRUE(third.wait_text("leave"));
}

TEST_F(DoorhostTelnet, AnIdleCallerIsWarnedOnHisLastRowThenLetGo) {
  // Row 25 unless the window size says otherwise; the visit's last bytes are CR LF.
  struct Case {
    std::string window;  // what the caller announces, empty for nothing
    int row;
  };
  const Case cases[] = {
      {"", 25},
      {IAC + WILL + NAWS + IAC + SB + NAWS + std::string("\x00\x50\x00\x18", 4) + IAC + SE, 24},
  };
  Server server;
  ASSERT_TRUE(start(server, {"--idle-timeout", "4"})) << server.log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    RawClient client;
    ASSERT_TRUE(client.connect_to(server.port));
    client.send(c.window);
    ASSERT_TRUE(client.wait_text("leave"));
    const std::string row = "\x1b[" + std::to_string(c.row) + ";1H";
    ASSERT_TRUE(
        client.wait_text(row + "\x1b[0;1;33;44m Still there? This node closes in 2 seconds"));
    client.send(down);  // a key takes the notice back
    ASSERT_TRUE(client.wait_text(row + "\x1b[0;40m\x1b[2K"));
    ASSERT_TRUE(
        client.wait_text(row + "\x1b[0;1;33;44m No key for 4 seconds: this node is closing."));
    ASSERT_TRUE(client.wait_closed());
    EXPECT_TRUE(client.text.size() >= 2 &&
                client.text.compare(client.text.size() - 2, 2, "\r\n") == 0);
  }
  ASSERT_TRUE(server.wait_log("idle time-out")) << server.log;
}

// Bytes that do nothing in the door, sent every half second, do not keep the node open.
TEST_F(DoorhostTelnet, KeepAlivesThatAreNoKeysDoNotOutliveTheIdleTimeOut) {
  Server server;
  ASSERT_TRUE(start(server, {"--idle-timeout", "3"})) << server.log;
  const std::string keep_alives[] = {
      std::string(1, '\0'),  // NUL, as some clients send
      IAC + "\xf1",          // telnet NOP
      IAC + "\xf6",          // telnet AYT
      "\x1b",                // a lone escape
      "\x01",                // another control byte
  };
  RawClient client;
  ASSERT_TRUE(client.connect_to(server.port));
  ASSERT_TRUE(client.wait_text("leave"));
  bool let_go = false;
  for (int round = 0; round < 120 && !let_go && !client.closed; ++round) {
    client.send(keep_alives[round % std::size(keep_alives)]);
    let_go = client.wait_text("No key for 3 seconds", 500);
  }
  EXPECT_TRUE(let_go) << "the node stayed open past its idle time-out";
  ASSERT_TRUE(client.wait_closed());
  ASSERT_TRUE(server.wait_log("idle time-out")) << server.log;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// An address that reconnects without pause is turned away at the listener once it is past the
// limit, with one log line for the storm rather than one per connect.
TEST_F(DoorhostTelnet, AReconnectStormIsTurnedAwayWithOneLogLine) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  constexpr int connects = 45;  // past the 30 a minute that a caller may make
  for (int i = 0; i < connects; ++i) {
    RawClient client;
    ASSERT_TRUE(client.connect_to(server.port));
    client.hang_up();
  }
  ASSERT_TRUE(server.wait_log("connects too often")) << server.log;
  // A probe after the storm: turned away without a word, and without another log line.
  RawClient probe;
  ASSERT_TRUE(probe.connect_to(server.port));
  EXPECT_TRUE(probe.wait_closed());
  EXPECT_EQ(probe.text.find("leave"), std::string::npos);
  server.read_log(500);
  EXPECT_EQ(count_of(server.log, "connects too often"), 1u) << server.log;
  EXPECT_LE(count_of(server.log, " connected"), 30u) << server.log;
}

// The settings file replaced while the server runs: a broken one is logged and refused, the
// next caller sees the board as before; a good one is taken for the caller after it.
TEST_F(DoorhostTelnet, SettingsChangedWhileRunningAreCheckedFirst) {
  const std::string settings = dir + "/zvkline.ini";
  const std::string sample = temp_dir::read_file(SAMPLE_SETTINGS);
  temp_dir::write_file(settings, sample);
  Server server;
  ASSERT_TRUE(start(server, {"--settings", settings})) << server.log;
  auto visit_shows = [&](const std::string& label) {
    RawClient client;
    EXPECT_TRUE(client.connect_to(server.port));
    bool shown = client.wait_text(label);
    client.send(down + down + enter);
    EXPECT_TRUE(client.wait_closed());
    return shown;
  };
  ASSERT_TRUE(visit_shows("leave"));
  // Replaced whole, as an editor saves: a new inode, time and size.
  auto replace = [&](const std::string& text) {
    temp_dir::write_file(settings + ".new", text);
    ASSERT_EQ(rename((settings + ".new").c_str(), settings.c_str()), 0);
  };
  replace("this line is no setting\n" + sample);
  EXPECT_TRUE(visit_shows("leave")) << "the last good settings still serve";
  ASSERT_TRUE(server.wait_log("the settings changed but are refused")) << server.log;
  EXPECT_NE(server.log.find("line 1"), std::string::npos) << server.log;
  EXPECT_TRUE(visit_shows("leave"));
  EXPECT_EQ(count_of(server.log, "refused"), 1u) << "one log line for one change";
  std::string renamed = "m_tb = 9\n" + sample;
  renamed.replace(renamed.find("     leave      "), 16, "   log off now  ");
  replace(renamed);
  EXPECT_TRUE(visit_shows("log off now"));
  ASSERT_TRUE(server.wait_log("changed and was read again")) << server.log;
  // A value the door uses badly is named, as at the start.
  EXPECT_TRUE(server.wait_log("warning: settings file " + settings + ", line 1, key m_tb: 9:"))
      << server.log;
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(count_of(server.log, "read again"), 1u);
}

TEST_F(DoorhostTelnet, WhoListsTheNodesOnline) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  RawClient client;
  ASSERT_TRUE(client.connect_to(server.port));
  client.send(IAC + WILL + TTYPE + IAC + SB + TTYPE + std::string(1, '\0') + "SyncTERM" + IAC + SE +
              IAC + WILL + NAWS + IAC + SB + NAWS + std::string("\x00\x50\x00\x19", 4) + IAC + SE);
  ASSERT_TRUE(client.wait_text("leave"));
  auto [listing, status] = run_plain({"who", "--run-dir", run});
  EXPECT_EQ(status, 0);
  EXPECT_NE(listing.find("node  peer"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1     127.0.0.1:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("ZVK!LINE"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SyncTERM 80x25"), std::string::npos) << listing;
  client.send(down + down + enter);
  ASSERT_TRUE(client.wait_closed());
  ASSERT_TRUE(server.wait_log("left the door"));
  std::tie(listing, status) = run_plain({"who", "--run-dir", run});
  EXPECT_EQ(listing, "no nodes online\n");
}

TEST_F(DoorhostTelnet, ShutdownTellsCallersAtOnceTurnsNewOnesAwayThenEndsThem) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  RawClient finishing, staying;
  ASSERT_TRUE(finishing.connect_to(server.port));
  ASSERT_TRUE(staying.connect_to(server.port));
  ASSERT_TRUE(finishing.wait_text("leave"));
  ASSERT_TRUE(staying.wait_text("leave"));
  std::vector<long> pids = node_pids(run);
  ASSERT_EQ(pids.size(), 2u);
  auto signalled = steady_clock::now();
  kill(server.pid, SIGTERM);
  ASSERT_TRUE(server.wait_log("shutting down: 2 callers online"));
  // Both callers online hear it at once, long before the grace ends.
  ASSERT_TRUE(finishing.wait_text("going down in 10 seconds"));
  ASSERT_TRUE(staying.wait_text("going down in 10 seconds"));
  EXPECT_LT(steady_clock::now() - signalled, std::chrono::seconds(8));
  // A new caller during the grace gets the reason, not a refused connection.
  RawClient late;
  ASSERT_TRUE(late.connect_to(server.port));
  EXPECT_TRUE(late.wait_text("The board is going down in"));
  EXPECT_TRUE(late.wait_closed());
  ASSERT_TRUE(server.wait_log("turned away: The board is going down"));
  // A caller online may still finish his visit.
  finishing.send(down + down + enter);
  ASSERT_TRUE(finishing.wait_closed());
  ASSERT_TRUE(server.wait_log("left the door"));
  // The other is ended after the grace, with a notice.
  ASSERT_TRUE(staying.wait_text("The BBS is shutting down", 30000));
  EXPECT_GE(steady_clock::now() - signalled, std::chrono::seconds(9));
  ASSERT_TRUE(staying.wait_closed());
  int status = server.finish(30000);
  ASSERT_TRUE(WIFEXITED(status)) << server.log;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(server.log.find("ended by the server's shutdown"), std::string::npos) << server.log;
  for (long pid : pids) EXPECT_TRUE(pid_gone(pid)) << "no node outlives the server";
}

// A bare connect and close, as a health check or a port scan makes, is no failed visit.
TEST_F(DoorhostTelnet, AConnectionClosedBeforeItsFirstByteIsNoFailure) {
  Server server;
  ASSERT_TRUE(start(server)) << server.log;
  RawClient probe;
  ASSERT_TRUE(probe.connect_to(server.port));
  probe.hang_up();
  ASSERT_TRUE(server.wait_log("disconnected after")) << server.log;
  EXPECT_NE(server.log.find("disconnected after 0 s: closed before the visit began"),
            std::string::npos)
      << server.log;
  EXPECT_EQ(server.log.find("failed"), std::string::npos) << server.log;
  EXPECT_EQ(server.log.find("cannot start"), std::string::npos) << server.log;
}

// `systemctl reload` sends SIGHUP: a server without a terminal looks at its settings again at
// once and goes on serving.
TEST_F(DoorhostTelnet, AServiceTakesSighupAsAReload) {
  mkdir(dir.c_str(), 0700);
  std::string settings = dir + "/zvkline.ini";
  temp_dir::write_file(settings, temp_dir::read_file(SAMPLE_SETTINGS));
  Server server;
  server.own_session = true;
  ASSERT_TRUE(start(server, {"--settings", settings})) << server.log;
  ASSERT_EQ(kill(server.pid, SIGHUP), 0);
  ASSERT_TRUE(server.wait_log("reload: the settings file is as it was")) << server.log;
  temp_dir::write_file(settings, temp_dir::read_file(SAMPLE_SETTINGS) + "c = 4\n");
  ASSERT_EQ(kill(server.pid, SIGHUP), 0);
  ASSERT_TRUE(server.wait_log("changed and was read again")) << server.log;
  EXPECT_TRUE(server.wait_log("line 35, key c: given again")) << server.log;
  RawClient caller;
  ASSERT_TRUE(caller.connect_to(server.port));
  ASSERT_TRUE(caller.wait_text("leave")) << server.log;
  caller.send(down + down + enter);
  ASSERT_TRUE(caller.wait_closed());
  EXPECT_TRUE(server.alive());
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.finish(), 0) << server.log;
}

TEST_F(DoorhostTelnet, AddressesThatCannotBeListenedOnAreNamed) {
  Server taken;
  ASSERT_TRUE(start(taken)) << taken.log;
  struct Case {
    std::string address;
    std::string message;
  };
  const Case cases[] = {
      {"nonsense", "\"nonsense\" is not ADDR:PORT"},
      {"127.0.0.1:99999", "the port must be a number from 0 to 65535"},
      {"127.0.0.1:", "the port must be a number"},
      {":2323", "the address is missing"},
      {"[::1:2323", "is not ADDR:PORT"},
      {"256.1.1.1:2323", "256.1.1.1:2323 is not a numeric address"},
      {"bbs.example.org:2323", "is not a numeric address (nor localhost)"},
      {"127.0.0.1:" + std::to_string(taken.port),
       "cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
           ": bind: Address already in use"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"telnet", "--listen", c.address};
    for (const std::string& option : door_options(data, run)) arguments.push_back(option);
    auto [text, status] = run_plain(arguments);
    EXPECT_EQ(status, 1) << c.address;
    EXPECT_NE(text.find(c.message), std::string::npos) << c.address << ": " << text;
    // The start that failed left no copy of the settings: only the running server's is there.
    std::vector<std::string> copies;
    for (const std::string& name : temp_dir::names(run)) {
      if (name.rfind("settings-", 0) == 0) copies.push_back(name);
    }
    EXPECT_EQ(copies, std::vector<std::string>{"settings-" + std::to_string(taken.pid) + ".ini"})
        << c.address;
  }
}

}  // namespace
