// The program under test and its callers.

#include "tests/web/program_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/doorhost/temp_dir.h"

namespace program_fixture {

const char* const menu_shown = "     leave      ";
const char* const frame_shown = "\xfe[\"";

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr uint8_t iac = 255, sb = 250, se = 240, will = 251, dont = 254;

// Takes the telnet commands out of what came; the state carries across reads.
void take(Caller& caller, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    switch (caller.telnet_state) {
      case 0:
        if (b == iac) {
          caller.telnet_state = 1;
        } else {
          caller.seen += static_cast<char>(b);
        }
        break;
      case 1:
        if (b == iac) {
          caller.seen += static_cast<char>(b);
          caller.telnet_state = 0;
        } else if (b >= will && b <= dont) {
          caller.telnet_state = 2;
        } else if (b == sb) {
          caller.telnet_state = 3;
        } else {
          caller.telnet_state = 0;
        }
        break;
      case 2:
        caller.telnet_state = 0;
        break;
      case 3:
        if (b == iac) caller.telnet_state = 4;
        break;
      default:
        caller.telnet_state = b == se ? 0 : 3;
    }
  }
}

// One read of whatever comes within `timeout_ms`; false once the line ended.
bool read_some(Caller& caller, int timeout_ms) {
  if (caller.ended) return false;
  if (caller.web) {
    std::string bytes;
    if (!web_client::receive(caller.socket, bytes, timeout_ms)) {
      // A time-out closes the client's socket too, so either way the call is over for us.
      caller.ended = true;
      caller.timed_out = caller.socket.timed_out;
      return false;
    }
    take(caller, bytes.data(), bytes.size());
    return true;
  }
  char chunk[4096];
  bool done = false;
  boost::system::error_code error;
  size_t got = 0;
  caller.tcp->async_read_some(net::buffer(chunk), [&](boost::system::error_code e, size_t n) {
    error = e;
    got = n;
    done = true;
  });
  caller.io.restart();
  caller.io.run_for(std::chrono::milliseconds(timeout_ms));
  if (!done) {
    caller.tcp->cancel();
    caller.io.restart();
    caller.io.run();
    return !error || error == net::error::operation_aborted;
  }
  if (error) {
    caller.ended = true;
    return false;
  }
  take(caller, chunk, got);
  return true;
}

bool port_answers(uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

}  // namespace

uint16_t free_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The ports are free when chosen, but a test running beside this one may take one before the
// server binds it: the server then ends at once saying so, and is started again on others.
bool Program::start(const std::vector<std::string>& extra) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (start_once(extra)) return true;
    if (pid > 0 || log().find("Address already in use") == std::string::npos) break;
    temp_dir::remove(dir);
  }
  std::fprintf(stderr, "doorhost did not start; its log:\n%s", log().c_str());
  return false;
}

bool Program::start_once(const std::vector<std::string>& extra) {
  dir = temp_dir::make();
  log_file = dir + "/doorhost.log";
  telnet_port = free_port();
  web_port = free_port();
  std::vector<std::string> arguments = {DOORHOST_PATH,   "telnet",
                                        "--listen",      "127.0.0.1:" + std::to_string(telnet_port),
                                        "--web",         "127.0.0.1:" + std::to_string(web_port),
                                        "--door",        ZVKLINE_PEX_PATH,
                                        "--settings",    SAMPLE_SETTINGS,
                                        "--data-dir",    dir + "/data",
                                        "--run-dir",     dir + "/run",
                                        "--delay-scale", "0"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto end = Clock::now() + std::chrono::milliseconds(start_timeout_ms);
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    // A connection to the telnet port would be a caller: its listener is ready once it says so.
    if (log().find("for telnet callers") != std::string::npos && port_answers(web_port))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Program::stop() {
  if (pid <= 0) return true;
  kill(pid, SIGTERM);
  auto end = Clock::now() + std::chrono::milliseconds(start_timeout_ms + 15'000);
  while (Clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
  return false;
}

Program::~Program() {
  stop();
  if (!dir.empty()) temp_dir::remove(dir);
}

std::string Program::log() const {
  std::ifstream in(log_file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Program::log_count(const std::string& text, int count, int timeout_ms) const {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string all = log();
    int found = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
    if (found >= count) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Program::children() const {
  std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::ifstream in(path);
  int count = 0;
  std::string word;
  while (in >> word) ++count;
  return count;
}

bool call_web(Caller& caller, uint16_t port, const web_client::Fields& fields) {
  caller.web = true;
  return web_client::open(caller.socket, port, "/node", fields);
}

bool call_telnet(Caller& caller, uint16_t port) {
  caller.web = false;
  caller.tcp.emplace(caller.io);
  boost::system::error_code error;
  caller.tcp->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
  return !error;
}

bool wait_for(Caller& caller, const std::string& text, size_t from, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (caller.seen.find(text, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || caller.ended) return false;
    read_some(caller, static_cast<int>(left));
  }
  return true;
}

bool wait_for_end(Caller& caller, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!caller.ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    read_some(caller, static_cast<int>(left));
  }
  return !caller.timed_out;
}

bool type(Caller& caller, const std::string& bytes) {
  if (caller.web) return web_client::send(caller.socket, bytes);
  boost::system::error_code error;
  net::write(*caller.tcp, net::buffer(bytes), error);
  return !error;
}

void hang_up(Caller& caller, bool close_frame) {
  boost::system::error_code ignored;
  if (caller.web) {
    web_client::close(caller.socket, close_frame);
  } else if (caller.tcp) {
    caller.tcp->close(ignored);
  }
  caller.ended = true;
}

}  // namespace program_fixture
