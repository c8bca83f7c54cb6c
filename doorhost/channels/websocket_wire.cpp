// One WebSocket in a node process, on an event loop of its own that runs only inside these
// calls: a read stays outstanding between calls and fills `incoming`, writes wait for their own
// completion, and each call runs the loop at most as long as it may wait. Every completion
// handler writes only into the wire's record, never into a caller's frame, so a handler that
// runs in a later call (or in the last run of finish) finds what it writes still there.

#include "doorhost/channels/websocket_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "doorhost/channels/ending.h"

namespace websocket_wire {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Subprotocols that web telnet clients ask for; the first one offered is taken.
constexpr const char* subprotocols[] = {"telnet", "binary"};

struct Wire {
  std::optional<net::io_context> io;
  std::optional<websocket::stream<tcp::socket>> stream;
  beast::flat_buffer incoming{message_limit};
  bool reading = false;  // a read is outstanding
  bool read_done = false;
  error_code read_error;
  bool accepting = false;  // the handshake's answer is outstanding
  error_code accept_error;
  bool writing = false;  // a write is outstanding
  error_code write_error;
  bool closing = false;  // the close handshake is outstanding
  bool gone = false;
  // The signals' wake descriptor on the loop: an ending or going-down signal ends a wait.
  std::optional<net::posix::stream_descriptor> wake;
  bool wake_armed = false;
  bool woken = false;
};

Wire wire;

void arm_wake() {
  if (!wire.wake || wire.wake_armed) return;
  wire.wake_armed = true;
  wire.wake->async_wait(net::posix::stream_descriptor::wait_read, [](error_code error) {
    wire.wake_armed = false;
    if (!error) wire.woken = true;
  });
}

enum class Waited { done, deadline, signal };

// Runs the loop until `done()` or `deadline` (max: no limit, the loop then sleeps until
// something happens). With `signals_end_wait` an ending or going-down signal ends the wait too,
// so that a read gives the session its turn to look at its signals; writes, the handshakes and
// the close wait for their own end whatever signal is pending.
Waited run_until(bool (*done)(), Clock::time_point deadline, bool signals_end_wait) {
  wire.io->restart();
  if (signals_end_wait) arm_wake();
  while (!done()) {
    if (signals_end_wait && wire.woken) {
      wire.woken = false;
      ending::take_wake();
      return Waited::signal;
    }
    if (signals_end_wait && ending::requested() != 0) return Waited::signal;
    if (Clock::now() >= deadline) return Waited::deadline;
    size_t ran = deadline == Clock::time_point::max() ? wire.io->run_one()
                                                      : wire.io->run_one_until(deadline);
    if (ran == 0 && wire.io->stopped()) wire.io->restart();
  }
  return Waited::done;
}

bool read_finished() {
  return wire.read_done;
}
bool accept_finished() {
  return !wire.accepting;
}
bool write_finished() {
  return !wire.writing;
}
bool close_finished() {
  return !wire.closing;
}
// No handler of the loop is still to run.
bool all_finished() {
  return !wire.reading && !wire.accepting && !wire.writing && !wire.closing && !wire.wake_armed;
}

Clock::time_point after_ms(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

void start_read() {
  if (wire.reading || wire.gone) return;
  wire.reading = true;
  wire.read_done = false;
  wire.stream->async_read(wire.incoming, [](error_code error, size_t) {
    wire.reading = false;
    wire.read_done = true;
    wire.read_error = error;
  });
}

// The first subprotocol of ours that the request offers, or null.
const char* chosen_subprotocol(const http::request<http::empty_body>& request) {
  auto offered = request.find(http::field::sec_websocket_protocol);
  if (offered == request.end()) return nullptr;
  std::string list(offered->value());
  for (const char* name : subprotocols) {
    size_t at = 0;
    while ((at = list.find(name, at)) != std::string::npos) {
      size_t end = at + std::strlen(name);
      bool starts = at == 0 || list[at - 1] == ',' || list[at - 1] == ' ';
      bool ends = end == list.size() || list[end] == ',' || list[end] == ' ';
      if (starts && ends) return name;
      at = end;
    }
  }
  return nullptr;
}

size_t take(char* out, size_t size) {
  size_t length = wire.incoming.size() < size ? wire.incoming.size() : size;
  net::buffer_copy(net::buffer(out, length), wire.incoming.data());
  wire.incoming.consume(length);
  return length;
}

}  // namespace

bool accept(int fd, const char* request, size_t length, char* error, size_t error_size) {
  wire.io.emplace(1);
  wire.stream.emplace(*wire.io);
  wire.wake.reset();
  wire.wake_armed = wire.woken = false;
  if (ending::wake_fd() >= 0) {
    int wake = dup(ending::wake_fd());
    if (wake >= 0) {
      fcntl(wake, F_SETFD, FD_CLOEXEC);
      wire.wake.emplace(*wire.io, wake);
    }
  }
  wire.incoming.clear();
  wire.reading = wire.read_done = wire.gone = false;
  wire.accepting = wire.writing = wire.closing = false;
  error_code failure;
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length);
  wire.stream->next_layer().assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd,
                                   failure);
  http::request_parser<http::empty_body> parser;
  if (!failure) parser.put(net::buffer(request, length), failure);
  if (!failure && !parser.is_done()) failure = http::error::partial_message;
  if (failure) {
    std::snprintf(error, error_size, "the WebSocket request cannot be read: %s",
                  failure.message().c_str());
    wire.gone = true;
    return false;
  }
  http::request<http::empty_body> upgrade = parser.release();
  const char* subprotocol = chosen_subprotocol(upgrade);
  wire.stream->set_option(
      websocket::stream_base::decorator([subprotocol](websocket::response_type& answer) {
        if (subprotocol != nullptr) answer.set(http::field::sec_websocket_protocol, subprotocol);
      }));
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::milliseconds(handshake_timeout_ms);
  limits.idle_timeout = std::chrono::seconds(2 * ping_idle_s);
  limits.keep_alive_pings = true;
  wire.stream->set_option(limits);
  wire.stream->read_message_max(message_limit);
  wire.stream->binary(true);
  wire.accepting = true;
  wire.accept_error = {};
  wire.stream->async_accept(upgrade, [](error_code result) {
    wire.accept_error = result;
    wire.accepting = false;
  });
  if (run_until(accept_finished, after_ms(handshake_timeout_ms + 1000), false) == Waited::done) {
    failure = wire.accept_error;
  } else {
    failure = beast::error::timeout;
  }
  if (failure) {
    std::snprintf(error, error_size, "the WebSocket handshake failed: %s",
                  failure.message().c_str());
    error_code ignored;
    wire.stream->next_layer().close(ignored);
    wire.gone = true;
    return false;
  }
  start_read();
  return true;
}

int read(char* out, size_t size, int timeout_ms) {
  if (wire.incoming.size() > 0) return static_cast<int>(take(out, size));
  if (wire.gone) return -1;
  start_read();
  Clock::time_point deadline = timeout_ms < 0
                                   ? Clock::time_point::max()
                                   : Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (run_until(read_finished, deadline, true) != Waited::done) return 0;
  wire.read_done = false;
  if (wire.read_error) {
    wire.gone = true;
    return wire.incoming.size() > 0 ? static_cast<int>(take(out, size)) : -1;
  }
  size_t got = take(out, size);
  if (wire.incoming.size() == 0) start_read();
  return static_cast<int>(got);
}

bool write(const char* bytes, size_t length) {
  if (wire.gone) return false;
  if (length == 0) return true;
  wire.writing = true;
  wire.write_error = {};
  wire.stream->async_write(net::buffer(bytes, length), [](error_code result, size_t) {
    wire.write_error = result;
    wire.writing = false;
  });
  if (run_until(write_finished, after_ms(stall_limit_ms), false) != Waited::done) {
    // Stalled: closing the socket ends the write, whose handler must still run before the
    // bytes it points at go.
    error_code ignored;
    wire.stream->next_layer().close(ignored);
    run_until(write_finished, after_ms(close_timeout_ms), false);
    wire.gone = true;
    return false;
  }
  if (wire.write_error) wire.gone = true;
  return !wire.write_error;
}

void finish() {
  if (!wire.stream) return;
  if (!wire.gone && wire.stream->is_open() && !wire.writing) {
    wire.closing = true;
    wire.stream->async_close(websocket::close_code::normal,
                             [](error_code) { wire.closing = false; });
    run_until(close_finished, after_ms(close_timeout_ms), false);
  }
  error_code ignored;
  wire.stream->next_layer().close(ignored);
  if (wire.wake) wire.wake->cancel(ignored);
  // With the socket and the wake descriptor closed every outstanding operation ends at once,
  // aborted: their handlers run here, before the stream they belong to goes.
  run_until(all_finished, after_ms(close_timeout_ms), false);
  if (wire.wake) wire.wake->close(ignored);
  wire.stream.reset();
  wire.wake.reset();
  wire.io.reset();
  wire.gone = true;
}

}  // namespace websocket_wire
