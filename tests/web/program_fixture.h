// The real `doorhost telnet --web` on loopback ports for the web tests and the benchmark, and
// a caller that reaches it by WebSocket or by telnet: it gathers what the node sends with the
// telnet commands taken out, types bytes, and hangs up in either way a browser can.
#pragma once

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/web/web_client.h"

namespace program_fixture {

constexpr int start_timeout_ms = 15'000;
constexpr int step_timeout_ms = 20'000;

// A free port on 127.0.0.1 (bound and let go).
uint16_t free_port();

struct Program {
  std::string dir;  // data, run directory and log live here
  std::string log_file;
  uint16_t telnet_port = 0;
  uint16_t web_port = 0;
  pid_t pid = -1;

  // Starts doorhost telnet with the sample settings, pauses off, and the extra arguments;
  // waits until both listeners answer.
  bool start(const std::vector<std::string>& extra = {});
  // SIGTERM, then the wait; false when it did not end in time.
  bool stop();
  ~Program();

  std::string wall_file() const { return dir + "/data/ZVK!LINE.DAT"; }
  std::string log() const;
  // One start on ports chosen now.
  bool start_once(const std::vector<std::string>& extra);
  // Waits until the log holds `count` lines with `text`.
  bool log_count(const std::string& text, int count, int timeout_ms = step_timeout_ms) const;
  // The processes it runs now (nodes and the web process).
  int children() const;
};

struct Caller {
  bool web = false;
  web_client::WebSocket socket;  // web
  boost::asio::io_context io;    // telnet
  std::optional<boost::asio::ip::tcp::socket> tcp;
  std::string seen;  // the node's bytes, telnet commands taken out
  bool ended = false;
  bool timed_out = false;  // a WebSocket read found nothing in time, which ended the call
  int telnet_state = 0;
};

// Opens a node by WebSocket at /node (with the extra handshake fields) or by telnet.
bool call_web(Caller& caller, uint16_t port, const web_client::Fields& fields = {});
bool call_telnet(Caller& caller, uint16_t port);

// Reads until `text` has come since `from` in `seen` (or the line ends, or the time runs out).
bool wait_for(Caller& caller, const std::string& text, size_t from = 0,
              int timeout_ms = step_timeout_ms);
// Reads until the node ends the call; false when it did not in time.
bool wait_for_end(Caller& caller, int timeout_ms = step_timeout_ms);
bool type(Caller& caller, const std::string& bytes);
// Hangs up: with a WebSocket close handshake, or by dropping the connection.
void hang_up(Caller& caller, bool close_frame);

// What the door shows: the last menu item, the input frame's left mark, the credits.
extern const char* const menu_shown;
extern const char* const frame_shown;

}  // namespace program_fixture
