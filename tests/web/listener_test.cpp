// The web listener over loopback: the table of paths, methods and Origins with the status each
// gets, the embedded files served unchanged, bad input of every kind answered with its status
// or a clean end, floods from one address, and the wall's live events.

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/web/web_assets.h"
#include "doorhost/web/web_request.h"
#include "tests/doorhost/temp_dir.h"
#include "tests/web/listener_fixture.h"
#include "tests/web/web_client.h"

namespace {

namespace net = boost::asio;
using listener_fixture::Listener;
using web_client::Fields;

constexpr const char* allowed_origin = "https://bbs.example.org";

struct RequestCase {
  const char* method;
  const char* target;
  bool websocket;
  const char* origin;  // null: none sent
  int status;
};

// Plain requests; a WebSocket row expects 101 when the handshake succeeds.
const RequestCase request_cases[] = {
    {"GET", "/", false, nullptr, 200},
    {"HEAD", "/", false, nullptr, 200},
    {"GET", "/?from=link", false, nullptr, 200},
    {"GET", "/xterm.js", false, nullptr, 200},
    {"GET", "/wall", false, nullptr, 200},
    {"GET", "/wall.json", false, nullptr, 200},
    {"HEAD", "/wall.json", false, nullptr, 200},
    {"GET", "/index.html", false, nullptr, 404},
    {"GET", "/nothing", false, nullptr, 404},
    {"GET", "/wall/", false, nullptr, 404},
    {"GET", "/WALL", false, nullptr, 404},
    {"GET", "/etc/passwd", false, nullptr, 404},
    {"GET", "/../etc/passwd", false, nullptr, 400},
    {"GET", "/wall/../wall.json", false, nullptr, 400},
    {"GET", "/./wall", false, nullptr, 400},
    {"GET", "/..", false, nullptr, 400},
    {"GET", "/%2e%2e/etc/passwd", false, nullptr, 400},
    {"GET", "/wall%2Ejson", false, nullptr, 400},
    {"GET", "/wall%2fevents", false, nullptr, 400},
    {"GET", "/%5c..%5cetc", false, nullptr, 400},
    {"GET", "/a\\b", false, nullptr, 400},
    {"GET", "//wall", false, nullptr, 400},
    {"GET", "*", false, nullptr, 400},
    {"GET", "http://127.0.0.1/", false, nullptr, 400},
    {"POST", "/", false, nullptr, 405},
    {"DELETE", "/wall.json", false, nullptr, 405},
    {"OPTIONS", "/wall", false, nullptr, 405},
    {"GET", "/node", false, nullptr, 426},
    {"HEAD", "/node", false, nullptr, 405},
    {"GET", "/node", true, nullptr, 101},
    {"GET", "/node", true, "http://127.0.0.1:PORT", 101},
    {"GET", "/node", true, "https://127.0.0.1:PORT", 101},
    {"GET", "/node", true, "HTTP://127.0.0.1:PORT", 101},
    {"GET", "/node", true, allowed_origin, 101},
    {"GET", "/node", true, "http://127.0.0.1", 403},
    {"GET", "/node", true, "http://127.0.0.1:PORT.evil.example", 403},
    {"GET", "/node", true, "http://evil.example", 403},
    {"GET", "/node", true, "https://bbs.example.org.evil.example", 403},
    {"GET", "/node", true, "null", 403},
    {"GET", "/node", true, "", 403},
    {"GET", "/", true, nullptr, 404},
    {"GET", "/wall/events", true, nullptr, 404},
};

std::string with_port(const char* text, uint16_t port) {
  std::string out = text;
  size_t at = out.find("PORT");
  if (at != std::string::npos) out.replace(at, 4, std::to_string(port));
  return out;
}

TEST(WebListener, PathsMethodsAndOriginsGetTheirStatus) {
  Listener listener;
  char error[256];
  web_request::reset();
  ASSERT_TRUE(web_request::allow_origin(allowed_origin, error, sizeof error));
  ASSERT_TRUE(listener.start());
  listener_fixture::reset_nodes();
  int websockets_opened = 0;
  for (const RequestCase& row : request_cases) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " origin " +
                 (row.origin != nullptr ? row.origin : "(none)"));
    Fields fields;
    if (row.origin != nullptr) fields.push_back({"Origin", with_port(row.origin, listener.port)});
    if (row.websocket && std::string(row.method) == "GET") {
      web_client::WebSocket socket;
      bool opened = web_client::open(socket, listener.port, row.target, fields);
      EXPECT_EQ(socket.status, row.status);
      EXPECT_EQ(opened, row.status == 101);
      if (opened) {
        ++websockets_opened;
        std::string echoed;
        ASSERT_TRUE(web_client::send(socket, std::string("\xff\xfb\x01hi", 5)));
        ASSERT_TRUE(web_client::receive(socket, echoed));
        EXPECT_EQ(echoed, std::string("\xff\xfb\x01hi", 5));
      }
      continue;
    }
    web_client::Reply reply = web_client::request(listener.port, row.method, row.target, fields);
    EXPECT_EQ(reply.status, row.status);
    if (row.status == 405) {
      EXPECT_EQ(reply.fields["allow"], "GET, HEAD");
    }
    if (row.status == 426) {
      EXPECT_EQ(reply.fields["upgrade"], "websocket");
    }
    if (std::string(row.method) == "HEAD") {
      EXPECT_EQ(reply.body, "");
    }
  }
  EXPECT_EQ(listener_fixture::nodes_started(), websockets_opened);
  EXPECT_TRUE(listener.settle(0));
}

TEST(WebListener, ListenAddressesAreParsed) {
  struct Case {
    const char* text;
    bool ok;
    const char* address;
    uint16_t port;
  };
  const Case cases[] = {
      {"8080", true, "127.0.0.1", 8080},
      {"0.0.0.0:80", true, "0.0.0.0", 80},
      {"127.0.0.2:65535", true, "127.0.0.2", 65535},
      {"[::1]:8080", true, "::1", 8080},
      {"0", false, "", 0},
      {"65536", false, "", 0},
      {"localhost:8080", true, "127.0.0.1", 8080},
      {"bbs.example.org:8080", false, "", 0},
      {"::1:8080", false, "", 0},
      {"[::1]8080", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:80x", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    web_server::Config config;
    char error[256] = {};
    EXPECT_EQ(web_server::parse_listen(row.text, config, error, sizeof error), row.ok);
    if (row.ok) {
      EXPECT_STREQ(config.address, row.address);
      EXPECT_EQ(config.port, row.port);
    } else {
      EXPECT_EQ(std::string(error).rfind("--web: \"" + std::string(row.text) + "\"", 0), 0u)
          << error;
    }
  }
}

// A page whose Host and Origin are one foreign name (a name pointed at this board's address)
// is refused unless the sysop named it; addresses, localhost and --web-origin hosts pass.
TEST(WebListener, AForeignNameAsHostAndOriginIsRefused) {
  Listener listener;
  char error[256];
  web_request::reset();
  ASSERT_TRUE(web_request::allow_origin(allowed_origin, error, sizeof error));
  ASSERT_TRUE(web_request::allow_host("board.example.net", error, sizeof error));
  ASSERT_TRUE(listener.start());
  struct Case {
    const char* host;
    const char* target;
    bool websocket;
    int status;
  };
  const Case cases[] = {
      {"rebound.example:PORT", "/wall.json", false, 403},
      {"rebound.example:PORT", "/node", true, 403},
      {"rebound.example", "/", false, 403},
      {"board.example.net:PORT", "/node", true, 101},
      {"BOARD.example.net:PORT", "/wall.json", false, 200},
      {"bbs.example.org", "/node", true, 101},
      {"localhost:PORT", "/node", true, 101},
      {"127.0.0.1:PORT", "/wall.json", false, 200},
      {"[::1]:PORT", "/wall.json", false, 200},
  };
  for (const Case& row : cases) {
    std::string host = with_port(row.host, listener.port);
    SCOPED_TRACE(host + " " + row.target);
    Fields fields = {{"Host", host}, {"Origin", "http://" + host}};
    if (row.websocket) {
      web_client::WebSocket socket;
      web_client::open(socket, listener.port, row.target, fields);
      EXPECT_EQ(socket.status, row.status);
    } else {
      EXPECT_EQ(web_client::request(listener.port, "GET", row.target, fields).status, row.status);
    }
  }
  // Without an Origin (a link followed, a tool) the name alone is no attack.
  EXPECT_EQ(
      web_client::request(listener.port, "GET", "/wall.json", {{"Host", "rebound.example"}}).status,
      200);
}

TEST(WebListener, AnyOriginOnlyWhenAllowed) {
  Listener listener;
  char error[256];
  web_request::reset();
  ASSERT_TRUE(web_request::allow_origin("*", error, sizeof error));
  ASSERT_TRUE(listener.start());
  web_client::WebSocket socket;
  EXPECT_TRUE(
      web_client::open(socket, listener.port, "/node", {{"Origin", "http://evil.example"}}));
  EXPECT_EQ(socket.status, 101);
  EXPECT_FALSE(web_request::allow_origin("bbs.example.org", error, sizeof error));
  EXPECT_FALSE(web_request::allow_origin("https://bbs.example.org/path", error, sizeof error));
  EXPECT_FALSE(web_request::allow_origin("ftp://bbs.example.org", error, sizeof error));
}

TEST(WebListener, EmbeddedFilesAreServedUnchangedWithTheirTypes) {
  Listener listener;
  ASSERT_TRUE(listener.start());
  ASSERT_GE(web_assets::embedded_count, 7);
  for (int i = 0; i < web_assets::embedded_count; ++i) {
    const web_assets::Asset& asset = web_assets::embedded[i];
    SCOPED_TRACE(asset.path);
    web_client::Reply reply = web_client::request(listener.port, "GET", asset.path);
    ASSERT_EQ(reply.status, 200);
    EXPECT_GT(asset.size, 100u);
    EXPECT_EQ(reply.body, std::string(reinterpret_cast<const char*>(asset.data), asset.size));
    EXPECT_EQ(reply.fields["content-type"].rfind(asset.type, 0), 0u);
    EXPECT_EQ(reply.fields["x-content-type-options"], "nosniff");
  }
  web_client::Reply page = web_client::request(listener.port, "GET", "/");
  EXPECT_NE(page.fields["content-security-policy"].find("script-src 'self'"), std::string::npos);
  EXPECT_NE(page.body.find("xterm.js"), std::string::npos);
  EXPECT_NE(page.body.find("<link rel=\"icon\" href=\"favicon.svg\""), std::string::npos);
  web_client::Reply icon = web_client::request(listener.port, "GET", "/favicon.ico");
  EXPECT_EQ(icon.status, 200);
  EXPECT_NE(icon.body.find("<svg"), std::string::npos);
  web_client::Reply script = web_client::request(listener.port, "GET", "/xterm.js");
  EXPECT_NE(script.body.find("Terminal"), std::string::npos);
}

struct RawCase {
  const char* name;
  std::string bytes;
  int status;  // 0: a clean end without an answer
};

std::vector<RawCase> raw_cases() {
  std::string huge_field =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(20000, 'a') + "\r\n\r\n";
  std::string many_fields = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 1000; ++i) many_fields += "X-" + std::to_string(i) + ": yes\r\n";
  many_fields += "\r\n";
  std::string long_target = "GET /" + std::string(10000, 'w') + " HTTP/1.1\r\nHost: x\r\n\r\n";
  return {
      {"not http", "GARBAGE\r\n\r\n", 400},
      {"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
      {"unknown version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"field without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"nul in a field", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), 400},
      {"space in the target", "GET /wall json HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"huge field", huge_field, 431},
      {"many fields", many_fields, 431},
      {"long target", long_target, 431},
      {"a body", "POST /wall HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"a chunked body",
       "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       413},
      {"half a request line", "GET /wa", 0},
      {"nothing at all", "", 0},
      {"dotted path", "GET /../../ZVK!LINE.DAT HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"upgrade with data behind it",
       "GET /node HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
       "\x82\x85junk!",
       400},
      {"upgrade cut short",
       "GET /node HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", 0},
  };
}

TEST(WebListener, BadInputGetsItsStatusOrACleanEnd) {
  Listener listener;
  web_server::Config config;
  config.request_timeout_ms = 1000;
  ASSERT_TRUE(listener.start(config));
  const std::string wall = "old line\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nnewest\r\n";
  listener.write_wall(wall);
  listener_fixture::reset_nodes();
  for (const RawCase& row : raw_cases()) {
    SCOPED_TRACE(row.name);
    std::string answer = web_client::raw(listener.port, row.bytes, 8000);
    EXPECT_EQ(web_client::status_of(answer), row.status) << answer.substr(0, 200);
    if (row.status != 0) {
      EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    }
    EXPECT_EQ(answer.find("newest"), std::string::npos);
  }
  EXPECT_EQ(listener_fixture::nodes_started(), 0);
  EXPECT_TRUE(listener.settle(0));
  EXPECT_EQ(temp_dir::read_file(listener.wall_file()), wall);
  EXPECT_EQ(web_client::request(listener.port, "GET", "/wall.json").status, 200);
}

TEST(WebListener, HalfSentRequestsAndSilentClientsAreClosed) {
  Listener listener;
  web_server::Config config;
  config.request_timeout_ms = 500;
  ASSERT_TRUE(listener.start(config));
  net::io_context io;
  auto silent = web_client::open_socket(io, listener.port);
  auto half = web_client::open_socket(io, listener.port);
  ASSERT_TRUE(silent && half);
  net::write(*half, net::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  EXPECT_TRUE(web_client::closed_by_server(*silent, 8000));
  EXPECT_TRUE(web_client::closed_by_server(*half, 8000));
  EXPECT_TRUE(listener.settle(0));
}

TEST(WebListener, AFloodFromOneAddressLeavesOthersServed) {
  Listener listener;
  ASSERT_TRUE(listener.start());
  net::io_context io;
  std::vector<net::ip::tcp::socket> flood;
  for (int i = 0; i < web_server::per_address_limit; ++i) {
    auto socket = web_client::open_socket(io, listener.port);
    ASSERT_TRUE(socket);
    flood.push_back(std::move(*socket));
  }
  ASSERT_TRUE(listener.settle(web_server::per_address_limit));
  auto wait_for_held = [&] {
    for (int tries = 0; tries < 500 && listener.open_connections() < web_server::per_address_limit;
         ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return listener.open_connections();
  };
  EXPECT_EQ(wait_for_held(), web_server::per_address_limit);
  EXPECT_EQ(web_client::request(listener.port, "GET", "/wall.json").status, 429);
  EXPECT_EQ(web_client::request(listener.port, "GET", "/wall.json", {}, "127.0.0.2").status, 200);
  flood.clear();
  EXPECT_TRUE(listener.settle(0));
  EXPECT_EQ(web_client::request(listener.port, "GET", "/wall.json").status, 200);
}

TEST(WebListener, KeepAliveServesSeveralRequestsOnOneConnection) {
  Listener listener;
  ASSERT_TRUE(listener.start());
  std::string two =
      "GET /wall.json HTTP/1.1\r\nHost: x\r\n\r\nGET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /wall HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string answer = web_client::raw(listener.port, two);
  size_t first = answer.find("HTTP/1.1 200");
  size_t second = answer.find("HTTP/1.1 404", first);
  size_t third = answer.find("HTTP/1.1 200", second);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(third, std::string::npos);
}

// Reads an event stream until an event holds `text`, or the time runs out.
bool event_with(net::ip::tcp::socket& socket, const std::string& text, std::string& seen,
                int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char chunk[4096];
  socket.non_blocking(true);
  while (std::chrono::steady_clock::now() < end) {
    boost::system::error_code error;
    size_t got = socket.read_some(net::buffer(chunk), error);
    if (error == net::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (error) return false;
    seen.append(chunk, got);
    if (seen.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WebListener, WallEventsFollowTheFile) {
  Listener listener;
  ASSERT_TRUE(listener.start());
  listener.write_wall("first line\r\n");
  net::io_context io;
  auto stream = web_client::open_socket(io, listener.port);
  ASSERT_TRUE(stream);
  net::write(*stream, net::buffer(std::string("GET /wall/events HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string seen;
  ASSERT_TRUE(event_with(*stream, "first line", seen, 8000)) << seen;
  EXPECT_NE(seen.find("text/event-stream"), std::string::npos);
  EXPECT_NE(seen.find("event: wall"), std::string::npos);
  std::string before = web_client::request(listener.port, "GET", "/wall.json").body;

  listener.write_wall("first line\r\nsecond <line> & more\r\n");
  seen.clear();
  ASSERT_TRUE(event_with(*stream, "second \\u003cline> & more", seen, 8000)) << seen;
  int events = 0;
  EXPECT_EQ(listener.open_connections(&events), 1);
  EXPECT_EQ(events, 1);
  std::string after = web_client::request(listener.port, "GET", "/wall.json").body;
  EXPECT_NE(after.find("second"), std::string::npos);
  std::string changed_before = before.substr(before.find("\"changed\""), 40);
  std::string changed_after = after.substr(after.find("\"changed\""), 40);
  EXPECT_NE(changed_before, changed_after);
  web_client::Reply page = web_client::request(listener.port, "GET", "/wall");
  EXPECT_NE(page.body.find("second &lt;line&gt; &amp; more"), std::string::npos);
  stream->close();
  EXPECT_TRUE(listener.settle(0));
}

}  // namespace

namespace {

// Reads what came on a socket for up to `timeout_ms` without blocking; false once it closed.
bool read_for(net::ip::tcp::socket& socket, std::string& seen, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char chunk[4096];
  socket.non_blocking(true);
  while (std::chrono::steady_clock::now() < end) {
    boost::system::error_code error;
    size_t got = socket.read_some(net::buffer(chunk), error);
    if (error == net::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (error) return false;
    seen.append(chunk, got);
  }
  return true;
}

std::string loopback(int subnet, int host) {
  return "127.0." + std::to_string(subnet) + "." + std::to_string(host);
}

// Event streams and slow requests from many addresses, each within its own per-address limit,
// far more than the listener holds: pages, the JSON and a new node are still served at once.
TEST(WebListener, StreamsAndSlowRequestsCannotLockOthersOut) {
  Listener listener;
  ASSERT_TRUE(listener.start());
  net::io_context io;
  constexpr int subscribers = 300, subscriber_addresses = 30;
  constexpr int slow = 120, slow_addresses = 12;
  std::vector<net::ip::tcp::socket> streams, slow_ones;
  for (int i = 0; i < subscribers; ++i) {
    std::string from = loopback(1, 1 + i % subscriber_addresses);
    auto socket = web_client::open_socket(io, listener.port, from.c_str());
    ASSERT_TRUE(socket) << from;
    boost::system::error_code ignored;
    net::write(*socket, net::buffer(std::string("GET /wall/events HTTP/1.1\r\nHost: x\r\n\r\n")),
               ignored);
    streams.push_back(std::move(*socket));
  }
  for (int i = 0; i < slow; ++i) {
    std::string from = loopback(2, 1 + i % slow_addresses);
    auto socket = web_client::open_socket(io, listener.port, from.c_str());
    ASSERT_TRUE(socket) << from;
    boost::system::error_code ignored;
    net::write(*socket, net::buffer(std::string("GET /wall HTTP/1.1\r\nHost: x\r\n")), ignored);
    slow_ones.push_back(std::move(*socket));
  }
  int events = 0;
  listener.open_connections(&events);
  EXPECT_LE(events, web_server::events_limit);
  EXPECT_EQ(web_client::request(listener.port, "GET", "/").status, 200);
  EXPECT_EQ(web_client::request(listener.port, "GET", "/wall.json").status, 200);
  web_client::WebSocket node;
  EXPECT_TRUE(web_client::open(node, listener.port, "/node"));
  EXPECT_EQ(node.status, 101);
  // Every subscriber had an answer: a stream, or 503 to come back later.
  int held = 0, refused = 0;
  for (net::ip::tcp::socket& socket : streams) {
    std::string seen;
    read_for(socket, seen, 20);
    held += seen.rfind("HTTP/1.1 200", 0) == 0;
    refused += seen.rfind("HTTP/1.1 503", 0) == 0;
  }
  EXPECT_LE(held, web_server::events_limit);
  EXPECT_GE(held + refused, subscribers / 2) << held << " held, " << refused << " refused";
  listener.open_connections(&events);
  EXPECT_LE(events, web_server::events_limit);
}

// A stream asks the browser to come back after a short while and is closed at the end of its
// lifetime, so that none is held for ever.
TEST(WebListener, AnEventStreamAsksForRetryAndEndsAfterItsLifetime) {
  Listener listener;
  web_server::Config config;
  config.events_lifetime_ms = 1000;
  ASSERT_TRUE(listener.start(config));
  net::io_context io;
  auto stream = web_client::open_socket(io, listener.port);
  ASSERT_TRUE(stream);
  net::write(*stream, net::buffer(std::string("GET /wall/events HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string seen;
  ASSERT_TRUE(event_with(*stream, "event: wall", seen, 8000)) << seen;
  EXPECT_NE(seen.find("retry: " + std::to_string(web_server::events_retry_ms) + "\n"),
            std::string::npos)
      << seen;
  EXPECT_TRUE(web_client::closed_by_server(*stream, 15'000));
  EXPECT_TRUE(listener.settle(0));
}

}  // namespace
