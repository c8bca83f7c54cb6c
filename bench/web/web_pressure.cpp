// The web side under pressure: 300 wall event subscribers from 30 addresses and 150 requests
// that never finish their header from 15 addresses, against one `doorhost telnet --web`. Prints
// how many streams were held and refused, then the time to answer `/` and `/wall.json` and to
// open a node by WebSocket (p50, p99, worst), beside the same calls on the idle server.

#include <algorithm>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/web/program_fixture.h"
#include "tests/web/web_client.h"

namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;
using program_fixture::Program;

constexpr int subscribers = 300, subscriber_addresses = 30;
constexpr int slow = 150, slow_addresses = 15;
constexpr int samples = 40;

struct Figures {
  std::vector<double> page_ms, json_ms, node_ms;
  int failed = 0;
};

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
  return values[at];
}

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Figures measure(uint16_t port) {
  Figures figures;
  for (int i = 0; i < samples; ++i) {
    auto start = Clock::now();
    figures.failed += web_client::request(port, "GET", "/").status != 200;
    figures.page_ms.push_back(since_ms(start));
    start = Clock::now();
    figures.failed += web_client::request(port, "GET", "/wall.json").status != 200;
    figures.json_ms.push_back(since_ms(start));
    if (i % 4 == 0) {
      start = Clock::now();
      web_client::WebSocket node;
      figures.failed += !web_client::open(node, port, "/node");
      figures.node_ms.push_back(since_ms(start));
    }
  }
  return figures;
}

void print(const char* name, const std::vector<double>& values) {
  std::printf("  %-12s p50 %7.2f ms  p99 %7.2f ms  worst %7.2f ms  (%zu calls)\n", name,
              percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0),
              values.size());
}

void print_all(const char* title, const Figures& figures) {
  std::printf("%s (%d failed)\n", title, figures.failed);
  print("/", figures.page_ms);
  print("/wall.json", figures.json_ms);
  print("node opened", figures.node_ms);
}

std::string loopback(int subnet, int host) {
  return "127.0." + std::to_string(subnet) + "." + std::to_string(host);
}

}  // namespace

int main() {
  Program program;
  if (!program.start({"--nodes", "64", "--nodes-per-address", "0"})) {
    std::fprintf(stderr, "web_pressure: doorhost telnet --web did not start\n");
    return 1;
  }
  print_all("idle server", measure(program.web_port));
  net::io_context io;
  std::vector<net::ip::tcp::socket> held;
  auto start = Clock::now();
  for (int i = 0; i < subscribers + slow; ++i) {
    bool stream = i < subscribers;
    std::string from =
        stream ? loopback(1, 1 + i % subscriber_addresses) : loopback(2, 1 + i % slow_addresses);
    auto socket = web_client::open_socket(io, program.web_port, from.c_str());
    if (!socket) continue;
    boost::system::error_code ignored;
    net::write(*socket,
               net::buffer(std::string(stream ? "GET /wall/events HTTP/1.1\r\nHost: x\r\n\r\n"
                                              : "GET /wall HTTP/1.1\r\nHost: x\r\n")),
               ignored);
    held.push_back(std::move(*socket));
  }
  std::printf("%d subscribers and %d slow requests opened in %.0f ms\n", subscribers, slow,
              since_ms(start));
  print_all("under pressure", measure(program.web_port));
  int streams = 0, refused = 0;
  for (int i = 0; i < subscribers; ++i) {
    char head[16] = {};
    net::ip::tcp::socket& socket = held[static_cast<size_t>(i)];
    socket.non_blocking(true);
    boost::system::error_code error;
    size_t got = socket.read_some(net::buffer(head, sizeof head - 1), error);
    std::string text(head, error ? 0 : got);
    streams += text.rfind("HTTP/1.1 200", 0) == 0;
    refused += text.rfind("HTTP/1.1 503", 0) == 0;
  }
  std::printf("event streams held %d, refused with 503 %d, of %d\n", streams, refused, subscribers);
  return 0;
}
