// A small HTTP and WebSocket client for the web listener's tests and benchmarks, on loopback,
// every call bounded by a time-out so that no test can hang on a reply.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web_client {

constexpr int reply_timeout_ms = 10'000;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;                             // 0: no answer
  std::map<std::string, std::string> fields;  // names in lower case
  std::string body;
};

// One request on a fresh connection from `from` (a loopback address).
Reply request(uint16_t port, const std::string& method, const std::string& target,
              const Fields& fields = {}, const char* from = "127.0.0.1");

// Sends raw bytes and gives back everything that comes until the server closes (or the time-out).
std::string raw(uint16_t port, const std::string& bytes, int timeout_ms = reply_timeout_ms);

// The status number of a raw answer, 0 when it is none.
int status_of(const std::string& answer);

// A connected socket that sends nothing (for floods and half-sent requests).
std::optional<boost::asio::ip::tcp::socket> open_socket(boost::asio::io_context& io, uint16_t port,
                                                        const char* from = "127.0.0.1");

// Whether the server closed the socket (a read gives the end) within `timeout_ms`.
bool closed_by_server(boost::asio::ip::tcp::socket& socket, int timeout_ms);

struct WebSocket {
  boost::asio::io_context io;
  std::optional<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> stream;
  boost::beast::flat_buffer buffer;
  int status = 0;           // of the handshake's answer
  std::string subprotocol;  // the answer's Sec-WebSocket-Protocol, empty when none
  bool binary = false;      // the last message received came as binary
  bool timed_out = false;   // the last receive found nothing in time (the socket is closed then)
  int close_code = 0;       // the server's close frame's code, once one came
};

// Opens a WebSocket at `target`; the handshake's status lands in socket.status (101 on success).
bool open(WebSocket& socket, uint16_t port, const std::string& target, const Fields& fields = {});

// Sends bytes as one binary message.
bool send(WebSocket& socket, const std::string& bytes);

// The next message's bytes; false once the socket is closed or nothing came in time (which
// closes it too, and sets `timed_out`).
bool receive(WebSocket& socket, std::string& bytes, int timeout_ms = reply_timeout_ms);

// Ends the socket: with a close handshake (bounded by the time-out) or by dropping it.
void close(WebSocket& socket, bool close_frame);

}  // namespace web_client
