// Browser callers of the real `doorhost telnet --web`, through a WebSocket client: a whole
// visit that adds a line, a hang-up at every moment of a visit and frames that no browser sends
// (the node ends, the wall stays whole), the node limit shared with telnet callers, the log lines
// and the proxy's address, and a telnet caller's new line on the wall's page and in its events.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/channels/websocket_wire.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/web/program_fixture.h"
#include "tests/web/web_client.h"

namespace {

using program_fixture::Caller;
using program_fixture::Program;

constexpr const char* up = "\x1b[A";
constexpr const char* enter = "\r";
constexpr size_t websocket_wire_limit = websocket_wire::message_limit;

std::string ten_lines(const std::string& last) {
  std::string wall;
  for (int i = 1; i <= 9; ++i) wall += "old line " + std::to_string(i) + "\r\n";
  return wall + last + "\r\n";
}

// From the menu through item 1 to a stored line and the menu again.
void add_line(Caller& caller, const std::string& line) {
  ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown)) << caller.seen;
  size_t menu_at = caller.seen.size();
  ASSERT_TRUE(program_fixture::type(caller, enter));
  ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::frame_shown, menu_at));
  size_t frame_at = caller.seen.size();
  ASSERT_TRUE(program_fixture::type(caller, line + enter));
  ASSERT_TRUE(program_fixture::wait_for(caller, line, frame_at));
  ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown, frame_at));
}

void leave(Caller& caller) {
  ASSERT_TRUE(program_fixture::type(caller, std::string(up) + enter));
  EXPECT_TRUE(program_fixture::wait_for_end(caller));
}

TEST(WebNode, ABrowserCallerAddsALineLikeATelnetCaller) {
  Program program;
  ASSERT_TRUE(program.start({"--trust-proxy"}));
  temp_dir::write_file(program.wall_file(), ten_lines("the newest old line"));
  Caller caller;
  ASSERT_TRUE(program_fixture::call_web(caller, program.web_port,
                                        {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}}));
  add_line(caller, "Hello from a WebSocket");
  leave(caller);
  std::string wall = temp_dir::read_file(program.wall_file());
  EXPECT_EQ(wall.substr(0, 12), "old line 2\r\n");
  EXPECT_EQ(wall.substr(wall.size() - 24), "Hello from a WebSocket\r\n");
  // One line each for the connect and the disconnect, with the address the proxy saw.
  EXPECT_TRUE(program.log_count("node 1 web 203.0.113.7 via 127.0.0.1:", 2)) << program.log();
  EXPECT_TRUE(program.log_count("disconnected", 1));
  EXPECT_EQ(program.log().find("198.51.100.1"), std::string::npos);
}

TEST(WebNode, TheForwardedAddressCountsOnlyBehindATrustedProxy) {
  Program program;
  ASSERT_TRUE(program.start());
  Caller caller;
  ASSERT_TRUE(
      program_fixture::call_web(caller, program.web_port, {{"X-Forwarded-For", "203.0.113.7"}}));
  ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
  leave(caller);
  EXPECT_TRUE(program.log_count("node 1 web 127.0.0.1:", 2));
  EXPECT_EQ(program.log().find("203.0.113.7"), std::string::npos);
}

// The moments of a visit at which the browser goes away.
enum class Moment {
  before_anything,
  in_the_reveal,
  in_the_menu,
  in_the_frame,
  typing,
  after_enter
};

struct HangUpCase {
  const char* name;
  Moment moment;
  bool close_frame;
  bool line_stored;
};

const HangUpCase hang_up_cases[] = {
    {"at once, close frame", Moment::before_anything, true, false},
    {"at once, dropped", Moment::before_anything, false, false},
    {"in the reveal, dropped", Moment::in_the_reveal, false, false},
    {"in the menu, close frame", Moment::in_the_menu, true, false},
    {"in the input frame, dropped", Moment::in_the_frame, false, false},
    {"while typing, close frame", Moment::typing, true, false},
    {"while typing, dropped", Moment::typing, false, false},
    {"right after Enter, dropped", Moment::after_enter, false, true},
};

TEST(WebNode, AHangUpAtAnyMomentEndsTheNodeAndKeepsTheWallWhole) {
  Program program;
  ASSERT_TRUE(program.start());
  const std::string before = ten_lines("the newest old line");
  int hang_ups = 0;
  for (const HangUpCase& row : hang_up_cases) {
    SCOPED_TRACE(row.name);
    temp_dir::write_file(program.wall_file(), before);
    Caller caller;
    ASSERT_TRUE(program_fixture::call_web(caller, program.web_port));
    switch (row.moment) {
      case Moment::before_anything:
        break;
      case Moment::in_the_reveal:
        ASSERT_TRUE(program_fixture::wait_for(caller, "old line 9"));
        break;
      case Moment::in_the_menu:
        ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
        break;
      case Moment::in_the_frame:
      case Moment::typing:
      case Moment::after_enter:
        ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
        ASSERT_TRUE(program_fixture::type(caller, enter));
        ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::frame_shown));
        if (row.moment == Moment::typing) {
          ASSERT_TRUE(program_fixture::type(caller, "half a li"));
          ASSERT_TRUE(program_fixture::wait_for(caller, "half a li"));
        }
        if (row.moment == Moment::after_enter) {
          ASSERT_TRUE(program_fixture::type(caller, std::string("whole line") + enter));
        }
        break;
    }
    program_fixture::hang_up(caller, row.close_frame);
    ++hang_ups;
    ASSERT_TRUE(program.log_count("disconnected", hang_ups)) << program.log();
    std::string wall = temp_dir::read_file(program.wall_file());
    if (row.line_stored) {
      // Enter came before the hang-up: the line may be stored, but the wall is one of the two.
      EXPECT_TRUE(wall == before || wall == before.substr(12) + "whole line\r\n") << wall;
    } else {
      EXPECT_EQ(wall, before);
    }
    // No temporary file left; once a line was stored, the wall's lock file and its record (with
    // the record's write-ahead files while the web side reads it) stay beside it.
    for (const std::string& name : temp_dir::names(program.dir + "/data")) {
      bool beside = name == "ZVK!LINE.DAT.lock" || name.rfind("ZVK!LINE.DB", 0) == 0;
      EXPECT_TRUE(name == "ZVK!LINE.DAT" || (row.line_stored && beside)) << name;
    }
  }
  // Only the web process is left, and a whole visit still works.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (program.children() > 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(program.children(), 1);
  Caller caller;
  ASSERT_TRUE(program_fixture::call_web(caller, program.web_port));
  add_line(caller, "after the hang-ups");
  leave(caller);
}

// Frames no browser sends, written raw behind the handshake while the caller types his line.
// Client frames are masked; a zero mask key leaves the payload as written.
std::string frame(uint8_t first, const std::string& payload, bool masked = true) {
  std::string out(1, static_cast<char>(first));
  uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    out += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() < 65536) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out += static_cast<char>((static_cast<uint64_t>(payload.size()) >> shift) & 0xff);
  }
  if (masked) out += std::string(4, '\0');
  return out + payload;
}

// The node answers each with a close frame that names the fault. The connection may then end in
// a reset rather than a clean end (Boost 1.74's teardown drains only the first 2 KiB of what the
// client still sent), so the code is taken from the frame, however the connection ended.
struct BadFrameCase {
  const char* name;
  std::string bytes;
  int close_code;  // what the node's close frame says (RFC 6455 7.4.1)
};

std::vector<BadFrameCase> bad_frame_cases() {
  constexpr int protocol_error = 1002, bad_payload = 1007, too_big = 1009;
  std::string over = std::string(websocket_wire_limit + 1, 'a');
  std::string half = std::string(websocket_wire_limit / 2 + 1, 'b');
  // A header announcing 2^62 bytes, and nothing behind it.
  std::string endless = {'\x82', '\xff', '\x40', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  return {
      {"one message over the limit", frame(0x82, over), too_big},
      {"fragments over the limit together", frame(0x02, half) + frame(0x80, half), too_big},
      {"a length of 2^62", endless, too_big},
      {"an unmasked frame", frame(0x82, "abc", false), protocol_error},
      {"a reserved opcode", frame(0x83, "abc"), protocol_error},
      {"reserved bits", frame(0xc2, "abc"), protocol_error},
      {"a ping of 200 bytes", frame(0x89, std::string(200, 'p')), protocol_error},
      {"a fragmented ping", frame(0x09, "p"), protocol_error},
      {"a continuation with nothing to continue", frame(0x80, "abc"), protocol_error},
      {"text that is not UTF-8", frame(0x81, "\xff\xfe"), bad_payload},
  };
}

TEST(WebNode, FramesNoBrowserSendsEndTheNodeAndKeepTheWallWhole) {
  Program program;
  ASSERT_TRUE(program.start());
  const std::string before = ten_lines("the newest old line");
  temp_dir::write_file(program.wall_file(), before);
  int ended = 0;
  for (const BadFrameCase& row : bad_frame_cases()) {
    SCOPED_TRACE(row.name);
    Caller caller;
    ASSERT_TRUE(program_fixture::call_web(caller, program.web_port));
    ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
    ASSERT_TRUE(program_fixture::type(caller, enter));
    ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::frame_shown));
    ASSERT_TRUE(program_fixture::type(caller, "half a li"));
    ASSERT_TRUE(program_fixture::wait_for(caller, "half a li"));
    boost::system::error_code error;
    boost::asio::write(boost::beast::get_lowest_layer(*caller.socket.stream),
                       boost::asio::buffer(row.bytes), error);
    EXPECT_TRUE(program_fixture::wait_for_end(caller));
    EXPECT_EQ(caller.socket.close_code, row.close_code);
    ASSERT_TRUE(program.log_count("disconnected", ++ended)) << program.log();
    EXPECT_EQ(temp_dir::read_file(program.wall_file()), before);
    EXPECT_EQ(temp_dir::count_entries(program.dir + "/data"), 1);
  }
  Caller caller;
  ASSERT_TRUE(program_fixture::call_web(caller, program.web_port));
  add_line(caller, "after the bad frames");
  leave(caller);
}

// Web telnet clients that BBS sites embed ask for a subprotocol; the node takes the first of
// its own that is offered, and speaks telnet in binary messages whatever was asked for.
TEST(WebNode, WebTelnetClientsGetTheirSubprotocolAndTelnetInBinaryMessages) {
  Program program;
  ASSERT_TRUE(program.start());
  struct Case {
    const char* offered;  // null: no Sec-WebSocket-Protocol field
    const char* chosen;   // "": none in the answer
  };
  const Case cases[] = {
      {nullptr, ""},
      {"telnet", "telnet"},
      {"binary", "binary"},
      {"base64, binary", "binary"},
      {"binary, telnet", "telnet"},
      {"chat", ""},
      {"telnetx, xbinary", ""},
  };
  int calls = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.offered != nullptr ? row.offered : "(none)");
    web_client::Fields fields;
    if (row.offered != nullptr) fields.push_back({"Sec-WebSocket-Protocol", row.offered});
    Caller caller;
    ASSERT_TRUE(program_fixture::call_web(caller, program.web_port, fields));
    ++calls;
    EXPECT_EQ(caller.socket.subprotocol, row.chosen);
    // The first message is the telnet offer, binary; the door's screen follows.
    std::string first;
    ASSERT_TRUE(web_client::receive(caller.socket, first));
    EXPECT_TRUE(caller.socket.binary);
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(first[0]), 255) << "IAC";
    ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
    EXPECT_TRUE(caller.socket.binary);
    program_fixture::hang_up(caller, true);
    ASSERT_TRUE(program.log_count("disconnected", calls)) << program.log();
  }
}

TEST(WebNode, TheNodeLimitCountsBrowserAndTelnetCallers) {
  Program program;
  ASSERT_TRUE(program.start({"--nodes", "1"}));
  const char* busy = "The only node is busy. Please call again later.";
  {
    Caller telnet;
    ASSERT_TRUE(program_fixture::call_telnet(telnet, program.telnet_port));
    ASSERT_TRUE(program_fixture::wait_for(telnet, program_fixture::menu_shown))
        << telnet.seen << program.log();
    Caller browser;
    ASSERT_TRUE(program_fixture::call_web(browser, program.web_port));
    EXPECT_TRUE(program_fixture::wait_for(browser, busy)) << browser.seen;
    EXPECT_TRUE(program_fixture::wait_for_end(browser));
    leave(telnet);
  }
  ASSERT_TRUE(program.log_count("disconnected", 1));
  Caller browser;
  ASSERT_TRUE(program_fixture::call_web(browser, program.web_port));
  ASSERT_TRUE(program_fixture::wait_for(browser, program_fixture::menu_shown));
  Caller telnet;
  ASSERT_TRUE(program_fixture::call_telnet(telnet, program.telnet_port));
  EXPECT_TRUE(program_fixture::wait_for(telnet, busy)) << telnet.seen;
  EXPECT_TRUE(program_fixture::wait_for_end(telnet));
  leave(browser);
  EXPECT_TRUE(program.log_count("turned away", 2));
}

// One address holds at most its share of nodes, telnet and WebSocket together; another
// address behind the trusted proxy still gets in, and a node given back makes room again.
TEST(WebNode, OneAddressHoldsOnlyItsShareOfNodes) {
  Program program;
  ASSERT_TRUE(program.start({"--nodes-per-address", "3", "--trust-proxy"}));
  const char* refused = "Your address already holds 3 nodes";
  const web_client::Fields from_proxy = {{"X-Forwarded-For", "127.0.0.1"}};
  Caller held[3];
  ASSERT_TRUE(program_fixture::call_telnet(held[0], program.telnet_port));
  ASSERT_TRUE(program_fixture::call_web(held[1], program.web_port, from_proxy));
  ASSERT_TRUE(program_fixture::call_telnet(held[2], program.telnet_port));
  for (Caller& caller : held)
    ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown)) << program.log();
  struct Extra {
    bool web;
    const char* forwarded;  // web only
    bool admitted;
  };
  const Extra extras[] = {
      {false, nullptr, false},
      {true, "127.0.0.1", false},
      {true, "198.51.100.9", true},
  };
  for (const Extra& extra : extras) {
    SCOPED_TRACE(std::string(extra.web ? "web " : "telnet ") +
                 (extra.forwarded ? extra.forwarded : ""));
    Caller caller;
    if (extra.web) {
      ASSERT_TRUE(program_fixture::call_web(caller, program.web_port,
                                            {{"X-Forwarded-For", extra.forwarded}}));
    } else {
      ASSERT_TRUE(program_fixture::call_telnet(caller, program.telnet_port));
    }
    if (extra.admitted) {
      ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown)) << caller.seen;
      leave(caller);
    } else {
      EXPECT_TRUE(program_fixture::wait_for(caller, refused)) << caller.seen;
      EXPECT_TRUE(program_fixture::wait_for_end(caller));
    }
  }
  EXPECT_TRUE(program.log_count("turned away: Your address already holds 3 nodes", 2));
  leave(held[0]);
  ASSERT_TRUE(program.log_count("disconnected", 2));
  Caller again;
  ASSERT_TRUE(program_fixture::call_web(again, program.web_port, from_proxy));
  EXPECT_TRUE(program_fixture::wait_for(again, program_fixture::menu_shown)) << again.seen;
  leave(again);
  leave(held[1]);
  leave(held[2]);
}

// During the shutdown's grace the browser caller online is told at once and a new one hears
// why he cannot come in, as telnet callers do.
// A browser caller in the menu when the server is told to stop: he reads that the board goes
// down.
void hears_of_the_shutdown(Program& program, Caller& online) {
  ASSERT_TRUE(program_fixture::call_web(online, program.web_port));
  ASSERT_TRUE(program_fixture::wait_for(online, program_fixture::menu_shown));
  size_t seen = online.seen.size();
  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  ASSERT_TRUE(program.log_count("shutting down", 1));
  EXPECT_TRUE(program_fixture::wait_for(online, "The board is going down in 10 seconds", seen))
      << online.seen.substr(seen);
}

TEST(WebNode, ABrowserCallerDuringTheShutdownHearsWhy) {
  Program program;
  ASSERT_TRUE(program.start());
  Caller online;
  ASSERT_NO_FATAL_FAILURE(hears_of_the_shutdown(program, online));
  Caller late;
  ASSERT_TRUE(program_fixture::call_web(late, program.web_port));
  EXPECT_TRUE(program_fixture::wait_for(late, "The board is going down in")) << late.seen;
  EXPECT_TRUE(program_fixture::wait_for_end(late));
  leave(online);
  EXPECT_TRUE(program.stop());
  EXPECT_TRUE(program.log_count("turned away: The board is going down", 1)) << program.log();
}

// A caller who stays through the whole grace: the ending signal at its end puts the notice on
// his last row, and the node ends the line with a close frame of its own, not a dropped socket.
TEST(WebNode, ABrowserNodeEndedAtTheEndOfTheGraceGetsTheNoticeAndACloseFrame) {
  Program program;
  ASSERT_TRUE(program.start());
  Caller online;
  ASSERT_NO_FATAL_FAILURE(hears_of_the_shutdown(program, online));
  size_t seen = online.seen.size();
  EXPECT_TRUE(program_fixture::wait_for(online, "The BBS is shutting down: this node is closing.",
                                        seen, program_fixture::step_timeout_ms))
      << online.seen.substr(seen);
  EXPECT_TRUE(program_fixture::wait_for_end(online));
  EXPECT_EQ(online.socket.close_code, 1000) << "a close frame, normal closure";
  EXPECT_TRUE(program.log_count("ended by the server's shutdown", 1)) << program.log();
  EXPECT_TRUE(program.stop());
}

// A caller who leaves the door but never answers the node's close frame (a browser tab that
// froze, a client that only drops connections): the node waits a bounded time, closes, and the
// visit counts as left, with nothing of the close handshake outliving its wait.
TEST(WebNode, ACallerWhoNeverAnswersTheCloseFrameHasLeftTheDoor) {
  Program program;
  ASSERT_TRUE(program.start());
  Caller caller;
  ASSERT_TRUE(program_fixture::call_web(caller, program.web_port));
  ASSERT_TRUE(program_fixture::wait_for(caller, program_fixture::menu_shown));
  ASSERT_TRUE(program_fixture::type(caller, std::string(up) + enter));
  // From here on nothing is read, so the client's side never answers the close frame.
  ASSERT_TRUE(program.log_count("disconnected", 1)) << program.log();
  EXPECT_TRUE(program.log_count("disconnected after", 1));
  std::string log = program.log();
  EXPECT_NE(log.find(": left the door"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
  // The socket was closed by the node: the TCP end comes behind the frames it sent.
  boost::system::error_code error;
  auto& tcp = boost::beast::get_lowest_layer(*caller.socket.stream);
  std::string rest;
  auto buffer = boost::asio::dynamic_buffer(rest);
  boost::asio::read(tcp, buffer, error);
  EXPECT_EQ(error, boost::asio::error::eof) << error.message();
  ASSERT_GE(rest.size(), 2u);
  EXPECT_NE(rest.find("\x88\x02\x03\xe8"), std::string::npos) << "the node's close frame, 1000";
}

// The server's child processes as /proc lists them.
std::vector<long> child_pids(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  std::vector<long> pids;
  long pid = 0;
  while (in >> pid) pids.push_back(pid);
  return pids;
}

// The web process killed, twice: each time a new one serves within seconds, a caller online
// on telnet is not disturbed, and the log says what happened.
TEST(WebNode, AKilledWebProcessIsStartedAgain) {
  Program program;
  ASSERT_TRUE(program.start());
  std::vector<long> first = child_pids(program.pid);
  ASSERT_EQ(first.size(), 1u) << "only the web process";
  long web = first[0];
  Caller telnet;
  ASSERT_TRUE(program_fixture::call_telnet(telnet, program.telnet_port));
  ASSERT_TRUE(program_fixture::wait_for(telnet, program_fixture::menu_shown));
  long node = -1;
  for (long pid : child_pids(program.pid)) {
    if (pid != web) node = pid;
  }
  ASSERT_GT(node, 0);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(kill(static_cast<pid_t>(web), SIGKILL), 0);
    ASSERT_TRUE(program.log_count("started again", round)) << program.log();
    int status = 0;
    for (int tries = 0; tries < 200 && status != 200; ++tries) {
      status = web_client::request(program.web_port, "GET", "/wall.json").status;
      if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
    Caller browser;
    ASSERT_TRUE(program_fixture::call_web(browser, program.web_port));
    ASSERT_TRUE(program_fixture::wait_for(browser, program_fixture::menu_shown)) << browser.seen;
    leave(browser);
    ASSERT_TRUE(program.log_count("disconnected", round));
    web = -1;
    for (long pid : child_pids(program.pid)) {
      if (pid != node) web = pid;
    }
    ASSERT_GT(web, 0);
  }
  EXPECT_TRUE(program.log_count("died; a new one starts", 2));
  leave(telnet);
  EXPECT_TRUE(program.stop());
}

// When no new web process can listen (another program took the port), the server gives up
// after its attempts and exits non-zero, so that its supervisor starts it afresh.
TEST(WebNode, AWebProcessThatCannotStartAgainFailsTheServer) {
  Program program;
  ASSERT_TRUE(program.start());
  std::vector<long> first = child_pids(program.pid);
  ASSERT_EQ(first.size(), 1u);
  // The server held still meanwhile, so that the port is surely taken before it tries again.
  ASSERT_EQ(kill(program.pid, SIGSTOP), 0);
  ASSERT_EQ(kill(static_cast<pid_t>(first[0]), SIGKILL), 0);
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor squatter(io);
  boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), program.web_port);
  boost::system::error_code error;
  for (int tries = 0; tries < 200; ++tries) {
    squatter.close(error);
    squatter.open(at.protocol(), error);
    squatter.bind(at, error);
    if (!error) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(error) << error.message();
  squatter.listen(8, error);
  ASSERT_EQ(kill(program.pid, SIGCONT), 0);
  ASSERT_TRUE(program.log_count("giving up after 5 attempts", 1, 40'000)) << program.log();
  int status = -1;
  for (int tries = 0; tries < 500 && waitpid(program.pid, &status, WNOHANG) != program.pid; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  program.pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
}

// /wall.json's status once the web process had time to look again (it looks every 250 ms), and
// with `text` in its body where one is given.
int wall_status_becomes(uint16_t port, int wanted, std::string& body, const char* text = nullptr) {
  web_client::Reply reply;
  for (int tries = 0; tries < 200; ++tries) {
    reply = web_client::request(port, "GET", "/wall.json");
    if (reply.status == wanted && (text == nullptr || reply.body.find(text) != std::string::npos))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  body = reply.body;
  return reply.status;
}

// The wall replaced while the server runs by a link to another file, a FIFO and a directory:
// nothing of the link's target is published, nothing hangs, 503 meanwhile, one log line each.
TEST(WebNode, AWallThatIsNoFileAnswers503AndIsLoggedOnce) {
  Program program;
  ASSERT_TRUE(program.start());
  const std::string wall = program.wall_file();
  const std::string secret = program.dir + "/secret.txt";
  temp_dir::write_file(secret, "SECRET first line\r\n");
  const char* kinds[] = {"symbolic link", "FIFO", "directory"};
  int round = 0;
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    ++round;
    temp_dir::write_file(wall, ten_lines("good"));
    std::string body;
    ASSERT_EQ(wall_status_becomes(program.web_port, 200, body), 200);
    std::filesystem::remove(wall);
    int made = std::string(kind) == "symbolic link" ? symlink(secret.c_str(), wall.c_str())
               : std::string(kind) == "FIFO"        ? mkfifo(wall.c_str(), 0600)
                                                    : mkdir(wall.c_str(), 0700);
    ASSERT_EQ(made, 0);
    EXPECT_EQ(wall_status_becomes(program.web_port, 503, body), 503);
    EXPECT_EQ(body.find("SECRET"), std::string::npos) << body;
    EXPECT_EQ(web_client::request(program.web_port, "GET", "/wall").status, 503);
    EXPECT_EQ(web_client::request(program.web_port, "GET", "/").status, 200);
    ASSERT_TRUE(program.log_count("cannot be read", round)) << program.log();
    std::filesystem::remove(wall);
  }
  temp_dir::write_file(wall, ten_lines("good again"));
  std::string body;
  EXPECT_EQ(wall_status_becomes(program.web_port, 200, body), 200);
  EXPECT_NE(body.find("good again"), std::string::npos) << body;
  // More looks (each change below is seen by one): still one line each.
  for (const char* change : {"looked at once more", "looked at twice more"}) {
    temp_dir::write_file(wall, ten_lines(change));
    EXPECT_EQ(wall_status_becomes(program.web_port, 200, body, change), 200);
    EXPECT_NE(body.find(change), std::string::npos) << body;
  }
  std::string log = program.log();
  int lines = 0;
  for (size_t at = log.find("cannot be read"); at != std::string::npos;
       at = log.find("cannot be read", at + 1))
    ++lines;
  EXPECT_EQ(lines, 3) << log;
  EXPECT_TRUE(program.log_count("can be read again", 1)) << log;
}

TEST(WebNode, ATelnetCallersLineShowsOnTheWallPageAndItsEvents) {
  Program program;
  ASSERT_TRUE(program.start());
  boost::asio::io_context io;
  auto events = web_client::open_socket(io, program.web_port);
  ASSERT_TRUE(events);
  boost::asio::write(
      *events, boost::asio::buffer(std::string("GET /wall/events HTTP/1.1\r\nHost: x\r\n\r\n")));
  Caller telnet;
  ASSERT_TRUE(program_fixture::call_telnet(telnet, program.telnet_port));
  add_line(telnet, "Telnet was here & <b>");
  leave(telnet);
  // The event stream carries the line, and a fresh page shows it escaped.
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char chunk[4096];
  events->non_blocking(true);
  while (seen.find("Telnet was here & \\u003cb>") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    boost::system::error_code error;
    size_t got = events->read_some(boost::asio::buffer(chunk), error);
    if (error == boost::asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    ASSERT_FALSE(error) << error.message();
    seen.append(chunk, got);
  }
  EXPECT_NE(seen.find("Telnet was here & \\u003cb>"), std::string::npos) << seen;
  web_client::Reply page = web_client::request(program.web_port, "GET", "/wall");
  EXPECT_NE(page.body.find("Telnet was here &amp; &lt;b&gt;"), std::string::npos);
  web_client::Reply json = web_client::request(program.web_port, "GET", "/wall.json");
  EXPECT_NE(json.body.find("\"Telnet was here & \\u003cb>\"],\"changed\":\"20"), std::string::npos)
      << json.body;
}

TEST(WebNode, TheWebListenerEndsWithTheServer) {
  Program program;
  ASSERT_TRUE(program.start());
  EXPECT_EQ(program.children(), 1);
  EXPECT_TRUE(program.stop());
  // The port is free again: nothing of the web process is left listening.
  boost::asio::io_context io;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (web_client::open_socket(io, program.web_port) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(web_client::open_socket(io, program.web_port));
}

}  // namespace
