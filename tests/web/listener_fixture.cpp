// The in-process listener and its echoing node starter.

#include "tests/web/listener_fixture.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <vector>

#include "doorhost/web/web_request.h"
#include "tests/doorhost/temp_dir.h"

namespace listener_fixture {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::atomic<int> started{0};
std::mutex echo_lock;
std::vector<std::thread> echoes;

void echo(tcp::socket socket, web_server::Request request) {
  beast::websocket::stream<tcp::socket> ws(std::move(socket));
  boost::system::error_code error;
  ws.accept(request, error);
  beast::flat_buffer buffer;
  while (!error) {
    buffer.clear();
    ws.read(buffer, error);
    if (error) break;
    ws.binary(true);
    ws.write(buffer.data(), error);
  }
}

bool start_echo(tcp::socket& socket, const web_server::Request& request, const char*) {
  ++started;
  std::lock_guard<std::mutex> hold(echo_lock);
  echoes.emplace_back(echo, std::move(socket), request);
  return true;
}

void join_echoes() {
  std::lock_guard<std::mutex> hold(echo_lock);
  for (std::thread& thread : echoes) thread.join();
  echoes.clear();
}

void quiet(const char*) {}

}  // namespace

int nodes_started() {
  return started;
}

void reset_nodes() {
  started = 0;
}

bool Listener::start(web_server::Config config) {
  dir = temp_dir::make();
  settings = dir + "/zvkline.ini";
  temp_dir::write_file(settings, sample_settings);
  std::snprintf(config.address, sizeof config.address, "127.0.0.1");
  config.port = 0;
  std::snprintf(config.data_dir, sizeof config.data_dir, "%s", dir.c_str());
  std::snprintf(config.settings, sizeof config.settings, "%s", settings.c_str());
  config.start_node = start_echo;
  config.log = quiet;
  char error[256];
  if (!web_server::start(io, config, error, sizeof error)) {
    std::fprintf(stderr, "%s\n", error);
    return false;
  }
  port = web_server::port();
  running = true;
  loop = std::thread([this] { io.run(); });
  return true;
}

void Listener::stop() {
  if (!running) return;
  running = false;
  net::post(io, [] { web_server::stop(); });
  loop.join();
  web_server::finish();
  join_echoes();
  web_request::reset();
}

Listener::~Listener() {
  stop();
  if (!dir.empty()) temp_dir::remove(dir);
}

int Listener::open_connections(int* events) {
  std::promise<std::pair<int, int>> answer;
  net::post(io, [&answer] {
    int streams = 0;
    int open = web_server::open_connections(&streams);
    answer.set_value({open, streams});
  });
  auto [open, streams] = answer.get_future().get();
  if (events != nullptr) *events = streams;
  return open;
}

bool Listener::settle(int count, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (open_connections() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Listener::write_wall(const std::string& bytes) const {
  std::string part = dir + "/wall.part";
  temp_dir::write_file(part, bytes);
  std::rename(part.c_str(), wall_file().c_str());
}

}  // namespace listener_fixture
