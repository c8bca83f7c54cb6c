// The web listener of `doorhost telnet --web`: HTTP/1.1 and WebSocket through Boost.Beast on
// one Asio event loop. It serves the embedded pages, the wall's page, JSON and live events, and
// hands every WebSocket that asks for /node, once its checks passed, to the node starter.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <cstdint>

namespace web_server {

constexpr int connection_limit = 256;       // HTTP connections open at once, event streams included
constexpr int per_address_limit = 16;       // of them from one address, event streams included
constexpr int events_limit = 64;            // event streams open at once, from all addresses
constexpr int events_lifetime_s = 600;      // a stream is closed after this; the page reconnects
constexpr int events_retry_ms = 3000;       // the reconnect delay a stream asks browsers for
constexpr int pressure_percent = 75;        // past this share of connections, requests hurry
constexpr int pressure_timeout_ms = 1500;   // for a request header under pressure
constexpr size_t header_limit = 8192;       // request line and header fields
constexpr int request_timeout_ms = 10'000;  // for the whole request header
constexpr int write_timeout_s = 30;         // for one answer or event
constexpr int linger_ms = 2000;             // reading what a refused client still sends
constexpr int requests_per_connection = 100;
constexpr int wall_look_ms = 250;  // how often the wall file is looked at
constexpr int keep_alive_s = 15;   // an idle event stream gets a comment this often
constexpr size_t address_limit = 64;
constexpr size_t path_limit = 4096;

using Request = boost::beast::http::request<boost::beast::http::empty_body>;

// Takes a WebSocket upgrade for /node over (the socket is closed in this process afterwards);
// `address` is the caller's, for the log. False when no node can be asked for now: the caller
// then gets 503.
using NodeStarter = bool (*)(boost::asio::ip::tcp::socket& socket, const Request& request,
                             const char* address);
using LogLine = void (*)(const char* line);

struct Config {
  char address[address_limit] = "127.0.0.1";
  uint16_t port = 0;         // 0: any free port (tests)
  bool trust_proxy = false;  // take the caller's address from X-Forwarded-For
  char data_dir[path_limit] = {};
  char settings[path_limit] = {};
  int request_timeout_ms = web_server::request_timeout_ms;
  int pressure_timeout_ms = web_server::pressure_timeout_ms;
  int events_lifetime_ms = events_lifetime_s * 1000;
  NodeStarter start_node = nullptr;
  LogLine log = nullptr;  // null: stderr
};

// Parses "ADDR:PORT", "[V6]:PORT" or "PORT" (127.0.0.1) into `config`; false with a message.
bool parse_listen(const char* text, Config& config, char* error, size_t error_size);

// Binds and starts serving on `io`; false with a message when the address cannot be used.
bool start(boost::asio::io_context& io, const Config& config, char* error, size_t error_size);

// The port bound (the one chosen when the config asked for 0).
uint16_t port();

// Connections open now (the event streams among them in `events`).
int open_connections(int* events = nullptr);

// Closes the listener and every connection; the event loop then runs dry. finish() afterwards
// frees what start() took, once the loop has stopped.
void stop();
void finish();

// The caller's address for the log and the node status: "web ADDR:PORT" for the peer, or under
// trust_proxy "web ADDR via PEER" with the last X-Forwarded-For entry when it is an address.
void caller_address(const Request& request, const boost::asio::ip::tcp::endpoint& peer,
                    bool trust_proxy, char* out, size_t out_size);

}  // namespace web_server
