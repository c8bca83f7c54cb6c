// The web listener run inside the test process on its own event loop thread, over a temporary
// data directory and settings file, with a node starter that answers the WebSocket handshake
// and echoes every message (the real node processes are tested through the program itself).
#pragma once

#include <boost/asio/io_context.hpp>
#include <string>
#include <thread>

#include "doorhost/web/web_server.h"

namespace listener_fixture {

constexpr const char* sample_settings =
    "x = 6\ny = 4\nc = 12\nl = 70\ncenter = 1\nm_x = 33\nm_y = 17\n";

struct Listener {
  std::string dir;
  std::string settings;
  boost::asio::io_context io;
  std::thread loop;
  uint16_t port = 0;
  bool running = false;

  // Starts with `config`'s limits and flags; paths, address and starter are the fixture's.
  bool start(web_server::Config config = {});
  void stop();
  ~Listener();

  // Connections the listener holds now, asked on its own thread.
  int open_connections(int* events = nullptr);
  // Waits until it holds `count` at most; false when that did not happen within the time.
  bool settle(int count, int timeout_ms = 10'000);

  std::string wall_file() const { return dir + "/ZVK!LINE.DAT"; }
  // Replaces the wall file as the door does: a whole new file renamed over the old one.
  void write_wall(const std::string& bytes) const;
};

// How many WebSockets the echo starter took over since the last reset.
int nodes_started();
void reset_nodes();

}  // namespace listener_fixture
