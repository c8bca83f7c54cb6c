// The test client: each call is one of Beast's asynchronous operations run on the client's own
// event loop for at most its time-out, after which the socket is closed, so no call can hang.

#include "tests/web/web_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace web_client {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Runs `io` until `done` or the time-out; then closes `socket`, so the operation ends. False
// when the time ran out.
template <typename Socket>
bool run_until(net::io_context& io, const bool& done, Socket& socket, int timeout_ms) {
  io.restart();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done && std::chrono::steady_clock::now() < end) {
    if (io.run_one_until(end) == 0 && io.stopped()) break;
  }
  if (done) return true;
  boost::system::error_code ignored;
  beast::get_lowest_layer(socket).close(ignored);
  io.restart();
  io.run();
  return false;
}

bool connect_from(tcp::socket& socket, uint16_t port, const char* from) {
  boost::system::error_code error;
  socket.open(tcp::v4(), error);
  if (!error) socket.bind(tcp::endpoint(net::ip::make_address(from), 0), error);
  if (!error) socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Reply request(uint16_t port, const std::string& method, const std::string& target,
              const Fields& fields, const char* from) {
  Reply reply;
  net::io_context io;
  tcp::socket socket(io);
  if (!connect_from(socket, port, from)) return reply;
  http::request<http::empty_body> message;
  message.method_string(method);
  message.target(target);
  message.version(11);
  message.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  message.set(http::field::connection, "close");
  for (const auto& [name, value] : fields) message.set(name, value);
  boost::system::error_code error;
  bool done = false;
  http::async_write(socket, message, [&](boost::system::error_code e, size_t) {
    error = e;
    done = true;
  });
  run_until(io, done, socket, reply_timeout_ms);
  if (error) return reply;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(8u << 20);
  parser.skip(method == "HEAD");
  done = false;
  http::async_read(socket, buffer, parser, [&](boost::system::error_code e, size_t) {
    error = e;
    done = true;
  });
  run_until(io, done, socket, reply_timeout_ms);
  if (error && !parser.is_header_done()) return reply;
  const auto& response = parser.get();
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response)
    reply.fields[lower(std::string(field.name_string()))] = std::string(field.value());
  reply.body = response.body();
  return reply;
}

std::string raw(uint16_t port, const std::string& bytes, int timeout_ms) {
  net::io_context io;
  tcp::socket socket(io);
  if (!connect_from(socket, port, "127.0.0.1")) return "";
  boost::system::error_code error;
  net::write(socket, net::buffer(bytes), error);
  std::string answer;
  if (error && error != net::error::connection_reset && error != net::error::broken_pipe)
    return answer;
  bool done = false;
  auto to_end = [&](boost::system::error_code e, size_t) {
    error = e;
    done = true;
  };
  auto buffer = net::dynamic_buffer(answer);
  net::async_read(socket, buffer, to_end);
  run_until(io, done, socket, timeout_ms);
  return answer;
}

int status_of(const std::string& answer) {
  int status = 0;
  if (std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1) return 0;
  return status;
}

std::optional<tcp::socket> open_socket(net::io_context& io, uint16_t port, const char* from) {
  tcp::socket socket(io);
  if (!connect_from(socket, port, from)) return std::nullopt;
  return socket;
}

bool closed_by_server(tcp::socket& socket, int timeout_ms) {
  auto& io = static_cast<net::io_context&>(socket.get_executor().context());
  std::string ignored;
  auto buffer = net::dynamic_buffer(ignored);
  boost::system::error_code error;
  bool done = false;
  net::async_read(socket, buffer, [&](boost::system::error_code e, size_t) {
    error = e;
    done = true;
  });
  run_until(io, done, socket, timeout_ms);
  return error == net::error::eof || error == net::error::connection_reset;
}

bool open(WebSocket& socket, uint16_t port, const std::string& target, const Fields& fields) {
  socket.stream.emplace(socket.io);
  if (!connect_from(socket.stream->next_layer(), port, "127.0.0.1")) return false;
  socket.stream->set_option(
      beast::websocket::stream_base::decorator([fields](beast::websocket::request_type& request) {
        for (const auto& [name, value] : fields) request.set(name, value);
      }));
  beast::websocket::response_type response;
  boost::system::error_code error;
  bool done = false;
  socket.stream->async_handshake(response, "127.0.0.1:" + std::to_string(port), target,
                                 [&](boost::system::error_code e) {
                                   error = e;
                                   done = true;
                                 });
  run_until(socket.io, done, *socket.stream, reply_timeout_ms);
  socket.status = static_cast<int>(response.result_int());
  auto subprotocol = response.find(http::field::sec_websocket_protocol);
  if (subprotocol != response.end()) socket.subprotocol = std::string(subprotocol->value());
  if (error) return false;
  socket.stream->binary(true);
  return true;
}

bool send(WebSocket& socket, const std::string& bytes) {
  boost::system::error_code error;
  bool done = false;
  socket.stream->async_write(net::buffer(bytes), [&](boost::system::error_code e, size_t) {
    error = e;
    done = true;
  });
  run_until(socket.io, done, *socket.stream, reply_timeout_ms);
  return !error;
}

bool receive(WebSocket& socket, std::string& bytes, int timeout_ms) {
  boost::system::error_code error;
  socket.buffer.clear();
  bool done = false;
  socket.stream->async_read(socket.buffer, [&](boost::system::error_code e, size_t) {
    error = e;
    done = true;
  });
  socket.timed_out = !run_until(socket.io, done, *socket.stream, timeout_ms);
  if (error) socket.close_code = socket.stream->reason().code;
  if (error) return false;
  socket.binary = socket.stream->got_binary();
  bytes = beast::buffers_to_string(socket.buffer.data());
  return true;
}

void close(WebSocket& socket, bool close_frame) {
  if (!socket.stream) return;
  if (close_frame && socket.stream->is_open()) {
    bool done = false;
    socket.stream->async_close(beast::websocket::close_code::going_away,
                               [&](boost::system::error_code) { done = true; });
    run_until(socket.io, done, *socket.stream, reply_timeout_ms);
  }
  boost::system::error_code ignored;
  beast::get_lowest_layer(*socket.stream).close(ignored);
}

}  // namespace web_client
