// Browser callers of the real `doorhost telnet --web`, through a WebSocket client: a whole
// visit that adds a line, a hang-up at every moment of a visit (the node ends, the wall stays
// whole), the node limit shared with telnet callers, the log lines and the proxy's address,
// and a telnet caller's new line on the wall's page and in its events.

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "tests/doorhost/temp_dir.h"
#include "tests/web/program_fixture.h"
#include "tests/web/web_client.h"

namespace {

using program_fixture::Caller;
using program_fixture::Program;

constexpr const char* up = "\x1b[A";
constexpr const char* enter = "\r";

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
    EXPECT_EQ(temp_dir::count_entries(program.dir + "/data"), 1);  // no temporary file left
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

TEST(WebNode, TheNodeLimitCountsBrowserAndTelnetCallers) {
  Program program;
  ASSERT_TRUE(program.start({"--nodes", "1"}));
  const char* busy = "All 1 nodes are busy. Please call again later.";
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
