// The web listener's event loop: a fixed table of connection records, each driven by Beast's
// asynchronous reads and writes. A record is given back only once no operation on it is still
// pending, so no completion ever meets a reused record. Refused clients get their status and a
// short lingering close, so the answer is not lost to a reset.

#include "doorhost/web/web_server.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/span.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "doorhost/channels/net_address.h"
#include "doorhost/web/web_request.h"
#include "doorhost/web/web_wall.h"

namespace web_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr size_t read_buffer_limit = header_limit + 1024;
constexpr size_t linger_buffer = 4096;
constexpr int accept_retry_ms = 100;  // after the process ran out of descriptors
constexpr int wall_settle_ms = 5;     // after a change in the wall's folder: a store writes a few
constexpr size_t log_limit = 512;
// Records beyond connection_limit: a connection closed to make room keeps its record until its
// cancelled operations complete, so the newcomer takes one of these meanwhile.
constexpr int spare_records = 64;
constexpr int record_count = connection_limit + spare_records;
constexpr int pressure_count = connection_limit * pressure_percent / 100;

constexpr const char* page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'";
// relinfo's page compiles its WebAssembly; otherwise it may do what the others may.
constexpr const char* relinfo_page_policy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'";
constexpr std::string_view relinfo_page_path = "/relinfo";

enum class Phase { free, http, events, lingering };

using AssetResponse = http::response<http::span_body<const char>>;

struct Connection {
  Phase phase = Phase::free;
  bool closing = false;
  int pending = 0;  // operations started and not yet completed
  int served = 0;
  net::ip::address peer;
  uint16_t peer_port = 0;
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer{read_buffer_limit};
  std::optional<http::request_parser<http::empty_body>> parser;
  std::optional<AssetResponse> response;
  std::optional<http::response<http::empty_body>> events_head;
  std::optional<http::response_serializer<http::empty_body>> events_serializer;
  std::string text;  // a generated body, or the event being sent
  bool writing = false;
  bool keep_alive_due = false;
  bool waiting_request = false;  // reading a request header, nothing answered on it yet
  bool retry_sent = false;
  uint64_t sent_version = 0;
  std::chrono::steady_clock::time_point since;  // of the phase: the request read, the stream
  char discard[linger_buffer] = {};
};

struct Server {
  Config config;
  net::io_context* io = nullptr;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> ticker;
  std::optional<net::steady_timer> accept_pause;
  std::optional<net::posix::stream_descriptor> wall_watch;  // inotify on the wall's folder
  std::optional<net::steady_timer> wall_settle;
  bool wall_look_due = false;
  bool running = false;
  int ticks = 0;
  uint16_t port = 0;
  bool told_unavailable = false;  // the log has said the wall cannot be read
  std::string busy_answer;        // every record taken
  std::string flood_answer;       // too many from one address
};

// Allocated by start() and never destroyed by exit: a node process forked from a handler must
// not tear down the listener's sockets on its way out.
Server* server = nullptr;
Connection* table = nullptr;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  char line[log_limit];
  va_list values;
  va_start(values, format);
  std::vsnprintf(line, sizeof line, format, values);
  va_end(values);
  if (server != nullptr && server->config.log != nullptr) {
    server->config.log(line);
  } else {
    std::fprintf(stderr, "doorhost: %s\n", line);
  }
}

std::string serialized(http::status status, const char* text) {
  http::response<http::string_body> response{status, 11};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set(http::field::connection, "close");
  response.set(http::field::retry_after, "10");
  response.body() = text;
  response.prepare_payload();
  std::ostringstream out;
  out << response;
  return out.str();
}

void release(int index) {
  Connection& connection = table[index];
  connection.stream.reset();
  connection.parser.reset();
  connection.response.reset();
  connection.events_serializer.reset();
  connection.events_head.reset();
  connection.buffer.clear();
  connection.text.clear();
  connection.text.shrink_to_fit();
  connection.phase = Phase::free;
  connection.closing = false;
  connection.served = 0;
  connection.writing = false;
  connection.keep_alive_due = false;
  connection.waiting_request = false;
  connection.retry_sent = false;
  connection.sent_version = 0;
}

// Every completion passes here first; the record goes back once it is closing and idle.
bool completed(int index) {
  Connection& connection = table[index];
  --connection.pending;
  if (connection.closing) {
    if (connection.pending == 0) release(index);
    return false;
  }
  return true;
}

void close_now(int index) {
  Connection& connection = table[index];
  if (connection.phase == Phase::free) return;
  if (!connection.closing) {
    connection.closing = true;
    error_code ignored;
    if (connection.stream) {
      connection.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      connection.stream->socket().close(ignored);
    }
  }
  if (connection.pending == 0) release(index);
}

// Sends nothing more, then reads and drops what the client still sends for a short while, so
// the answer it is owed reaches it before the connection goes.
void linger(int index) {
  Connection& connection = table[index];
  error_code ignored;
  connection.phase = Phase::lingering;
  connection.stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection.stream->expires_after(std::chrono::milliseconds(linger_ms));
  ++connection.pending;
  connection.stream->async_read_some(net::buffer(connection.discard),
                                     [index](error_code error, size_t) {
                                       if (!completed(index)) return;
                                       if (error) {
                                         close_now(index);
                                       } else {
                                         linger(index);
                                       }
                                     });
}

void read_request(int index);

void after_answer(int index, bool keep_alive, error_code error) {
  if (error) {
    close_now(index);
  } else if (keep_alive) {
    read_request(index);
  } else {
    linger(index);
  }
}

void set_common_fields(AssetResponse& response, const char* type, const char* policy) {
  // Every text here is UTF-8; the embedded table names only the media type.
  if (std::strncmp(type, "text/", 5) == 0 && std::strchr(type, ';') == nullptr) {
    response.set(http::field::content_type, std::string(type) + "; charset=utf-8");
  } else {
    response.set(http::field::content_type, type);
  }
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  if (std::strncmp(type, "text/html", 9) == 0) response.set("Content-Security-Policy", policy);
}

// Sends one answer whose body (data, size) stays valid until the write completes; a page goes
// with `policy` as its Content-Security-Policy.
void answer(int index, int status, const char* type, const char* data, size_t size, bool head,
            bool keep_alive, const char* policy = page_policy) {
  Connection& connection = table[index];
  unsigned version = connection.parser ? connection.parser->get().version() : 11;
  connection.response.emplace(static_cast<http::status>(status), version);
  AssetResponse& response = *connection.response;
  set_common_fields(response, type, policy);
  if (status == 405) response.set(http::field::allow, "GET, HEAD");
  if (status == 426) {
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::connection, "Upgrade");
  }
  response.keep_alive(keep_alive);
  if (head) {
    response.content_length(size);
  } else {
    response.body() = beast::span<const char>(data, size);
    response.prepare_payload();
  }
  connection.stream->expires_after(std::chrono::seconds(write_timeout_s));
  ++connection.pending;
  http::async_write(*connection.stream, response, [index, keep_alive](error_code error, size_t) {
    if (completed(index)) after_answer(index, keep_alive, error);
  });
}

void answer_text(int index, int status, const char* reason, bool keep_alive) {
  Connection& connection = table[index];
  char text[160];
  std::snprintf(text, sizeof text, "%d %s\n", status, reason);
  connection.text = text;
  bool head = connection.parser && connection.parser->is_header_done() &&
              connection.parser->get().method() == http::verb::head;
  answer(index, status, "text/plain; charset=utf-8", connection.text.data(), connection.text.size(),
         head, keep_alive);
}

// The next event of a stream: the wall when it changed since the last one sent, else a
// keep-alive comment when one is due.
void send_event(int index) {
  Connection& connection = table[index];
  if (connection.phase != Phase::events || connection.closing || connection.writing) return;
  connection.text.clear();
  if (!connection.retry_sent) {
    connection.retry_sent = true;
    connection.text = "retry: " + std::to_string(events_retry_ms) + "\n\n";
  }
  if (connection.sent_version != web_wall::wall.version) {
    // A wall that cannot be read now is not sent as an empty one; the stream waits.
    if (!web_wall::wall.unavailable) web_wall::render_event(connection.text);
    connection.sent_version = web_wall::wall.version;
  } else if (connection.keep_alive_due) {
    connection.text += ": still here\n\n";
  } else if (connection.text.empty()) {
    return;
  }
  connection.keep_alive_due = false;
  connection.writing = true;
  connection.stream->expires_after(std::chrono::seconds(write_timeout_s));
  ++connection.pending;
  net::async_write(*connection.stream, http::make_chunk(net::buffer(connection.text)),
                   [index](error_code error, size_t) {
                     if (!completed(index)) return;
                     table[index].writing = false;
                     if (error) {
                       close_now(index);
                     } else {
                       send_event(index);
                     }
                   });
}

// An event stream reads only to learn that the client left: whatever it sends is dropped.
void watch_events(int index) {
  Connection& connection = table[index];
  ++connection.pending;
  connection.stream->socket().async_read_some(net::buffer(connection.discard),
                                              [index](error_code error, size_t) {
                                                if (!completed(index)) return;
                                                if (error) {
                                                  close_now(index);
                                                } else {
                                                  watch_events(index);
                                                }
                                              });
}

int open_streams() {
  int streams = 0;
  for (int i = 0; i < record_count; ++i) {
    if (table[i].phase == Phase::events && !table[i].closing) ++streams;
  }
  return streams;
}

void start_events(int index) {
  Connection& connection = table[index];
  if (open_streams() >= events_limit) {
    answer_text(index, 503, "too many event streams, retry later", false);
    return;
  }
  connection.phase = Phase::events;
  connection.since = std::chrono::steady_clock::now();
  connection.events_head.emplace(http::status::ok, connection.parser->get().version());
  http::response<http::empty_body>& head = *connection.events_head;
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  head.set("X-Content-Type-Options", "nosniff");
  head.set("X-Accel-Buffering", "no");  // a proxy must pass events on at once
  head.chunked(true);
  head.keep_alive(false);
  connection.events_serializer.emplace(head);
  connection.writing = true;
  connection.stream->expires_after(std::chrono::seconds(write_timeout_s));
  ++connection.pending;
  http::async_write_header(*connection.stream, *connection.events_serializer,
                           [index](error_code error, size_t) {
                             if (!completed(index)) return;
                             table[index].writing = false;
                             if (error) {
                               close_now(index);
                             } else {
                               watch_events(index);
                               send_event(index);
                             }
                           });
}

void start_node(int index) {
  Connection& connection = table[index];
  if (connection.buffer.size() > 0) {
    // A client may send frames only after the handshake's answer.
    answer_text(index, 400, "data before the WebSocket handshake", false);
    return;
  }
  if (server->config.start_node == nullptr) {
    answer_text(index, 503, "no nodes are served here", false);
    return;
  }
  char address[address_limit];
  caller_address(connection.parser->get(), tcp::endpoint(connection.peer, connection.peer_port),
                 server->config.trust_proxy, address, sizeof address);
  connection.stream->expires_never();
  if (!server->config.start_node(connection.stream->socket(), connection.parser->get(), address)) {
    answer_text(index, 503, "no node can be opened now", false);
    return;
  }
  // The node has the connection now: this process lets go of its descriptor without a
  // shutdown, which would end the connection for the node too.
  tcp::socket handed = connection.stream->release_socket();
  error_code ignored;
  handed.close(ignored);
  close_now(index);
}

bool is_http_error(const error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category();
}

void on_request(int index, error_code error) {
  Connection& connection = table[index];
  connection.waiting_request = false;
  if (error) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      answer_text(index, 431, "request header fields too large", false);
    } else if (error == http::error::unexpected_body) {
      answer_text(index, 413, "requests carry no body here", false);
    } else if (is_http_error(error) && error != http::error::end_of_stream &&
               error != http::error::partial_message) {
      answer_text(index, 400, "malformed request", false);
    } else {
      close_now(index);  // closed, reset or timed out: nobody is waiting for an answer
    }
    return;
  }
  ++connection.served;
  const Request& request = connection.parser->get();
  web_request::Request checked;
  checked.method = std::string_view(request.method_string().data(), request.method_string().size());
  checked.target = std::string_view(request.target().data(), request.target().size());
  checked.upgrade = beast::websocket::is_upgrade(request);
  auto origin = request.find(http::field::origin);
  checked.has_origin = origin != request.end();
  if (checked.has_origin)
    checked.origin = std::string_view(origin->value().data(), origin->value().size());
  auto host = request.find(http::field::host);
  if (host != request.end())
    checked.host = std::string_view(host->value().data(), host->value().size());
  web_request::Verdict verdict = web_request::check(checked);
  bool keep_alive = request.keep_alive() && connection.served < requests_per_connection;
  bool head = request.method() == http::verb::head;
  if (verdict.status != 200) {
    if (checked.upgrade) {
      char address[address_limit];
      caller_address(request, tcp::endpoint(connection.peer, connection.peer_port),
                     server->config.trust_proxy, address, sizeof address);
      log_line("web: refused a WebSocket from %s: %d %s", address, verdict.status, verdict.reason);
      keep_alive = false;
    }
    answer_text(index, verdict.status, verdict.reason, keep_alive && verdict.status != 400);
    return;
  }
  bool wall_route = verdict.route == web_request::Route::wall_page ||
                    verdict.route == web_request::Route::wall_json;
  if (wall_route && web_wall::wall.unavailable) {
    answer_text(index, 503, "the wall cannot be read now", keep_alive);
    return;
  }
  switch (verdict.route) {
    case web_request::Route::asset:
      answer(index, 200, verdict.asset->type, reinterpret_cast<const char*>(verdict.asset->data),
             verdict.asset->size, head, keep_alive,
             verdict.asset->path == relinfo_page_path ? relinfo_page_policy : page_policy);
      return;
    case web_request::Route::wall_page:
      connection.text.clear();
      web_wall::render_page(connection.text);
      answer(index, 200, "text/html; charset=utf-8", connection.text.data(), connection.text.size(),
             head, keep_alive);
      return;
    case web_request::Route::wall_json:
      connection.text.clear();
      web_wall::render_json(connection.text);
      connection.text += '\n';
      answer(index, 200, "application/json", connection.text.data(), connection.text.size(), head,
             keep_alive);
      return;
    case web_request::Route::wall_atom:
      connection.text.clear();
      web_wall::render_atom(connection.text);
      answer(index, 200, "application/atom+xml; charset=utf-8", connection.text.data(),
             connection.text.size(), head, keep_alive);
      return;
    case web_request::Route::wall_events:
      if (head) {
        answer(index, 200, "text/event-stream", "", 0, true, keep_alive);
      } else {
        start_events(index);
      }
      return;
    case web_request::Route::node:
      start_node(index);
      return;
    case web_request::Route::none:
      break;
  }
  close_now(index);
}

int live_connections() {
  int live = 0;
  for (int i = 0; i < record_count; ++i) {
    if (table[i].phase != Phase::free && !table[i].closing) ++live;
  }
  return live;
}

// Near full, a request still being read after the short deadline is closed (the stream's own
// deadline cannot be moved while its read is pending); when full, a refused client that is only
// being let go gently, else the one that has waited longest for its request, makes room: a
// slow client cannot hold a slot for long.
void relieve_pressure() {
  int live = live_connections();
  if (live < pressure_count) return;
  int oldest = -1;
  int lingering = -1;
  auto now = std::chrono::steady_clock::now();
  auto short_deadline = std::chrono::milliseconds(server->config.pressure_timeout_ms);
  for (int i = 0; i < record_count; ++i) {
    Connection& connection = table[i];
    if (connection.closing) continue;
    if (connection.phase == Phase::lingering && lingering < 0) lingering = i;
    if (connection.phase != Phase::http || !connection.waiting_request) continue;
    if (now - connection.since >= short_deadline) {
      close_now(i);
      --live;
    } else if (oldest < 0 || connection.since < table[oldest].since) {
      oldest = i;
    }
  }
  if (live < connection_limit) return;
  if (lingering >= 0) {
    close_now(lingering);
  } else if (oldest >= 0) {
    close_now(oldest);
  }
}

void read_request(int index) {
  Connection& connection = table[index];
  connection.phase = Phase::http;
  connection.parser.emplace();
  connection.parser->header_limit(static_cast<uint32_t>(header_limit));
  connection.waiting_request = true;
  connection.since = std::chrono::steady_clock::now();
  bool pressed = live_connections() >= pressure_count;
  connection.stream->expires_after(std::chrono::milliseconds(
      pressed ? server->config.pressure_timeout_ms : server->config.request_timeout_ms));
  ++connection.pending;
  http::async_read(*connection.stream, connection.buffer, *connection.parser,
                   [index](error_code error, size_t) {
                     if (completed(index)) on_request(index, error);
                   });
}

// A connection with no record for it gets its status at once, as far as the socket takes it
// without waiting, and is closed.
void turn_away(tcp::socket& socket, const std::string& answer) {
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.send(net::buffer(answer), 0, ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

void take(tcp::socket socket) {
  error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;
  relieve_pressure();
  int free_index = -1;
  int same_peer = 0;
  int live = 0;
  for (int i = 0; i < record_count; ++i) {
    if (table[i].phase == Phase::free) {
      if (free_index < 0) free_index = i;
    } else if (!table[i].closing) {
      ++live;
      if (table[i].peer == peer.address()) ++same_peer;
    }
  }
  if (free_index < 0 || live >= connection_limit) {
    turn_away(socket, server->busy_answer);
    return;
  }
  // Behind a trusted proxy every connection comes from the proxy, which limits its callers.
  if (!server->config.trust_proxy && same_peer >= per_address_limit) {
    turn_away(socket, server->flood_answer);
    return;
  }
  socket.set_option(tcp::no_delay(true), error);
  Connection& connection = table[free_index];
  connection.peer = peer.address();
  connection.peer_port = peer.port();
  connection.stream.emplace(std::move(socket));
  read_request(free_index);
}

void accept_next() {
  server->acceptor->async_accept([](error_code error, tcp::socket socket) {
    if (!server->running) return;
    if (!error) {
      take(std::move(socket));
      accept_next();
      return;
    }
    // Out of descriptors or a transient failure: try again shortly rather than spin.
    server->accept_pause->expires_after(std::chrono::milliseconds(accept_retry_ms));
    server->accept_pause->async_wait([](error_code) {
      if (server->running) accept_next();
    });
  });
}

// Reads the wall again if its files changed, and sends the event streams what is new (or, with
// `keep_alive`, what keeps them open).
void look_at_wall(bool keep_alive) {
  relieve_pressure();
  bool changed = web_wall::refresh();
  if (web_wall::wall.unavailable != server->told_unavailable) {
    server->told_unavailable = web_wall::wall.unavailable;
    if (web_wall::wall.unavailable) {
      log_line("web: the wall file %s cannot be read (%s); the wall answers 503 until it can",
               web_wall::source.wall_file, web_wall::wall.reason);
    } else {
      log_line("web: the wall file %s can be read again", web_wall::source.wall_file);
    }
  }
  auto now = std::chrono::steady_clock::now();
  auto lifetime = std::chrono::milliseconds(server->config.events_lifetime_ms);
  for (int i = 0; i < record_count; ++i) {
    if (table[i].phase != Phase::events || table[i].closing) continue;
    // A stream lives a while, then the browser opens a new one (after the retry it was told).
    if (now - table[i].since >= lifetime && !table[i].writing) {
      close_now(i);
      continue;
    }
    if (keep_alive) table[i].keep_alive_due = true;
    if (changed || keep_alive) send_event(i);
  }
}

void tick() {
  server->ticker->expires_after(std::chrono::milliseconds(wall_look_ms));
  server->ticker->async_wait([](error_code error) {
    if (error || !server->running) return;
    bool keep_alive = ++server->ticks % (keep_alive_s * 1000 / wall_look_ms) == 0;
    look_at_wall(keep_alive);
    tick();
  });
}

// A store or a merge changes the wall's folder: the wall is looked at a moment later (once for
// the few files a store writes), not only at the next tick.
void wait_for_wall_change() {
  server->wall_watch->async_wait(net::posix::stream_descriptor::wait_read, [](error_code error) {
    if (error || !server->running) return;
    char events[4096];
    while (read(server->wall_watch->native_handle(), events, sizeof events) > 0) {
    }
    if (!server->wall_look_due) {
      server->wall_look_due = true;
      server->wall_settle->expires_after(std::chrono::milliseconds(wall_settle_ms));
      server->wall_settle->async_wait([](error_code settle_error) {
        server->wall_look_due = false;
        if (!settle_error && server->running) look_at_wall(false);
      });
    }
    wait_for_wall_change();
  });
}

// Without inotify the tick alone looks at the wall.
void watch_wall_folder() {
  char folder[sizeof web_wall::source.wall_file];
  std::snprintf(folder, sizeof folder, "%s", web_wall::source.wall_file);
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr)
    std::snprintf(folder, sizeof folder, ".");
  else if (slash == folder)
    slash[1] = '\0';
  else
    *slash = '\0';
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  if (inotify_add_watch(fd, folder,
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE) < 0) {
    close(fd);
    return;
  }
  server->wall_watch.emplace(*server->io, fd);
  wait_for_wall_change();
}

}  // namespace

bool parse_listen(const char* text, Config& config, char* error, size_t error_size) {
  char host[address_limit], port[8], problem[256];
  if (!net_address::split(text, host, sizeof host, port, sizeof port, problem, sizeof problem)) {
    std::snprintf(error, error_size, "--web: %s", problem);
    return false;
  }
  if (std::strcmp(host, "localhost") == 0) std::snprintf(host, sizeof host, "127.0.0.1");
  error_code bad;
  net::ip::make_address(host, bad);
  if (bad) {
    std::snprintf(error, error_size, "--web: \"%s\": %s is not a numeric address (nor localhost)",
                  text, host);
    return false;
  }
  long number = std::strtol(port, nullptr, 10);
  if (number == 0) {
    std::snprintf(error, error_size, "--web: \"%s\": the web listener needs a port from 1 to 65535",
                  text);
    return false;
  }
  std::snprintf(config.address, sizeof config.address, "%s", host);
  config.port = static_cast<uint16_t>(number);
  return true;
}

bool start(net::io_context& io, const Config& config, char* error, size_t error_size) {
  if (server == nullptr) {
    server = new Server;
    table = new Connection[record_count];
  }
  server->config = config;
  server->io = &io;
  error_code failure;
  net::ip::address address = net::ip::make_address(config.address, failure);
  tcp::endpoint endpoint{address, config.port};
  if (!failure) {
    server->acceptor.emplace(io);
    server->acceptor->open(endpoint.protocol(), failure);
  }
  if (!failure) server->acceptor->set_option(net::socket_base::reuse_address(true), failure);
  if (!failure) server->acceptor->bind(endpoint, failure);
  if (!failure) server->acceptor->listen(net::socket_base::max_listen_connections, failure);
  if (failure) {
    std::snprintf(error, error_size, "cannot listen for the web on %s port %u: %s", config.address,
                  config.port, failure.message().c_str());
    server->acceptor.reset();
    return false;
  }
  server->port = server->acceptor->local_endpoint().port();
  server->busy_answer = serialized(http::status::service_unavailable, "503 the server is busy\n");
  server->flood_answer =
      serialized(http::status::too_many_requests, "429 too many connections from one address\n");
  server->ticker.emplace(io);
  server->accept_pause.emplace(io);
  server->wall_settle.emplace(io);
  server->ticks = 0;
  web_wall::reset(config.data_dir, config.settings);
  web_wall::refresh();
  server->running = true;
  accept_next();
  tick();
  watch_wall_folder();
  return true;
}

uint16_t port() {
  return server != nullptr ? server->port : 0;
}

int open_connections(int* events) {
  int open = 0;
  int streams = 0;
  for (int i = 0; table != nullptr && i < record_count; ++i) {
    if (table[i].phase == Phase::free) continue;
    ++open;
    if (table[i].phase == Phase::events) ++streams;
  }
  if (events != nullptr) *events = streams;
  return open;
}

void stop() {
  if (server == nullptr || !server->running) return;
  server->running = false;
  error_code ignored;
  server->acceptor->close(ignored);
  server->ticker->cancel();
  server->accept_pause->cancel();
  server->wall_settle->cancel();
  if (server->wall_watch) server->wall_watch->close(ignored);
  for (int i = 0; i < record_count; ++i) close_now(i);
}

void finish() {
  delete[] table;
  delete server;
  table = nullptr;
  server = nullptr;
}

void caller_address(const Request& request, const tcp::endpoint& peer, bool trust_proxy, char* out,
                    size_t out_size) {
  char peer_text[address_limit];
  bool v6 = peer.address().is_v6();
  std::snprintf(peer_text, sizeof peer_text, v6 ? "[%s]:%u" : "%s:%u",
                peer.address().to_string().c_str(), peer.port());
  std::snprintf(out, out_size, "web %s", peer_text);
  if (!trust_proxy) return;
  auto forwarded = request.find("X-Forwarded-For");
  if (forwarded == request.end()) return;
  std::string_view list(forwarded->value().data(), forwarded->value().size());
  size_t comma = list.rfind(',');
  std::string_view last = comma == std::string_view::npos ? list : list.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  error_code bad;
  net::ip::address address = net::ip::make_address(std::string(last), bad);
  if (!bad) {
    std::snprintf(out, out_size, "web %s via %s", address.to_string().c_str(), peer_text);
  }
}

}  // namespace web_server
