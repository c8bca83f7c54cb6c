// The processes and clients of net_fixture.h.

#include "tests/doorhost/net_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace net_fixture {
namespace {

using clock_type = std::chrono::steady_clock;

bool before(clock_type::time_point end) {
  return clock_type::now() < end;
}

clock_type::time_point after_ms(int ms) {
  return clock_type::now() + std::chrono::milliseconds(ms);
}

[[noreturn]] void exec_doorhost(const std::vector<std::string>& arguments) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  std::vector<char*> argv;
  static std::string program = DOORHOST_PATH;
  argv.push_back(program.data());
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

std::vector<std::string> door_options(const std::string& data_dir, const std::string& run_dir) {
  return {"--door",     ZVKLINE_PEX_PATH, "--settings", SAMPLE_SETTINGS,
          "--data-dir", data_dir,         "--run-dir",  run_dir};
}

Process::~Process() {
  if (pid > 0 && status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (err_fd >= 0) close(err_fd);
}

bool Process::start(const std::vector<std::string>& arguments, int stdin_fd, int stdout_fd,
                    int keep_fd) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (own_session) setsid();
    dup2(err[1], STDERR_FILENO);
    if (stdin_fd >= 0) dup2(stdin_fd, STDIN_FILENO);
    if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    exec_doorhost(arguments);
  }
  close(err[1]);
  err_fd = err[0];
  return true;
}

void Process::read_log(int timeout_ms) {
  pollfd waiting{err_fd, POLLIN, 0};
  if (err_fd < 0 || poll(&waiting, 1, timeout_ms) <= 0) return;
  char bytes[4096];
  ssize_t got = read(err_fd, bytes, sizeof bytes);
  if (got > 0) {
    log.append(bytes, static_cast<size_t>(got));
  } else {
    close(err_fd);
    err_fd = -1;
  }
}

bool Process::wait_log(const std::string& text, int timeout_ms) {
  auto end = after_ms(timeout_ms);
  while (log.find(text) == std::string::npos) {
    if (!before(end)) return false;
    read_log(20);
    if (err_fd < 0 && log.find(text) == std::string::npos) return false;
  }
  return true;
}

int Process::finish(int timeout_ms) {
  auto end = after_ms(timeout_ms);
  while (before(end)) {
    read_log(20);
    int got = 0;
    if (waitpid(pid, &got, WNOHANG) == pid) {
      status = got;
      while (err_fd >= 0) read_log(100);
      return got;
    }
  }
  return -1;
}

bool Process::alive() const {
  return status < 0 && kill(pid, 0) == 0;
}

bool Server::start_server(const std::vector<std::string>& extra, const std::string& data_dir,
                          const std::string& run_dir) {
  std::vector<std::string> arguments = {"telnet", "--listen", listen};
  for (const std::string& option : door_options(data_dir, run_dir)) arguments.push_back(option);
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  if (!start(arguments)) return false;
  if (!wait_log("shared by all callers")) return false;
  // "listening on ADDR:PORT for telnet callers", the port the system chose.
  std::string bound = "listening on " + listen.substr(0, listen.rfind(':') + 1);
  size_t at = log.find(bound);
  if (at == std::string::npos) return false;
  port = std::atoi(log.c_str() + at + bound.size());
  size_t ssh_at = log.find(" for ssh callers");
  if (ssh_at != std::string::npos) {
    size_t colon = log.rfind(':', ssh_at);
    ssh_port = std::atoi(log.c_str() + colon + 1);
    const std::string key = "ssh host key ED25519 ";
    size_t key_at = log.find(key);
    if (key_at != std::string::npos)
      ssh_fingerprint = log.substr(key_at + key.size(),
                                   log.find(' ', key_at + key.size()) - (key_at + key.size()));
  }
  return port > 0;
}

RawClient::~RawClient() {
  if (fd >= 0) close(fd);
}

bool RawClient::connect_to(int port) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RawClient::connect_from(const std::string& source, const std::string& target, int port) {
  sockaddr_storage from{}, to{};
  socklen_t length = 0;
  auto fill = [&](const std::string& text, sockaddr_storage& out, int with_port) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(with_port));
      length = sizeof *v4;
      return true;
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(with_port));
      length = sizeof *v6;
      return true;
    }
    return false;
  };
  if (!fill(source, from, 0) || !fill(target, to, port)) return false;
  fd = socket(from.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), length) != 0) return false;
  return connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0;
}

void RawClient::send(const std::string& bytes) {
  if (fd < 0) return;
  ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  (void)sent;
}

void RawClient::take(unsigned char byte) {
  // 0: text, 1: after IAC, 2: after a verb, 3: in SB, 4: IAC in SB
  switch (state_) {
    case 0:
      if (byte == 0xff) {
        state_ = 1;
        command_.assign(1, static_cast<char>(0xff));
      } else {
        text += static_cast<char>(byte);
      }
      break;
    case 1:
      if (byte == 0xff) {
        text += '\xff';
        state_ = 0;
      } else {
        command_ += static_cast<char>(byte);
        state_ = byte >= 0xfb && byte <= 0xfe ? 2 : byte == 0xfa ? 3 : 0;
        if (state_ == 0) commands.push_back(command_);
      }
      break;
    case 2:
      command_ += static_cast<char>(byte);
      commands.push_back(command_);
      state_ = 0;
      break;
    case 3:
      command_ += static_cast<char>(byte);
      if (byte == 0xff) state_ = 4;
      break;
    case 4:
      command_ += static_cast<char>(byte);
      if (byte == 0xf0) {
        commands.push_back(command_);
        state_ = 0;
      } else {
        state_ = 3;
      }
      break;
  }
}

bool RawClient::read_some(int timeout_ms) {
  if (fd < 0 || closed) return false;
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) <= 0) return true;
  char bytes[8192];
  ssize_t got = recv(fd, bytes, sizeof bytes, 0);
  if (got <= 0) {
    closed = true;
    return false;
  }
  for (ssize_t i = 0; i < got; ++i) take(static_cast<unsigned char>(bytes[i]));
  return true;
}

bool RawClient::wait_text(const std::string& what, int timeout_ms) {
  auto end = after_ms(timeout_ms);
  while (text.find(what) == std::string::npos) {
    if (!before(end) || !read_some(20)) return text.find(what) != std::string::npos;
  }
  return true;
}

bool RawClient::wait_closed(int timeout_ms) {
  auto end = after_ms(timeout_ms);
  while (before(end)) {
    if (!read_some(20)) return true;
  }
  return false;
}

void RawClient::hang_up() {
  if (fd >= 0) close(fd);
  fd = -1;
  closed = true;
}

TerminalClient::~TerminalClient() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (master >= 0) close(master);
}

bool TerminalClient::start(const std::vector<std::string>& argv, const std::string& term, bool utf8,
                           const std::vector<std::string>& environment) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    setenv("TERM", term.c_str(), 1);
    for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  screen = std::make_unique<VtermScreen>(utf8);
  return true;
}

bool TerminalClient::read_some(int timeout_ms) {
  pollfd waiting{master, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) <= 0) return true;
  char bytes[8192];
  ssize_t got = read(master, bytes, sizeof bytes);
  if (got <= 0) return false;
  output.append(bytes, static_cast<size_t>(got));
  screen->feed(std::string(bytes, static_cast<size_t>(got)));
  std::string answer = screen->take_answers();
  if (answers && !answer.empty()) type(answer);
  return true;
}

bool TerminalClient::wait_for(const std::function<bool()>& done, int timeout_ms) {
  auto end = after_ms(timeout_ms);
  while (!done()) {
    if (!before(end) || !read_some(20)) return done();
  }
  return true;
}

bool TerminalClient::wait_row(int row, const std::string& text, int timeout_ms) {
  return wait_for([&] { return screen->row(row).find(text) != std::string::npos; }, timeout_ms);
}

bool TerminalClient::wait_output(const std::string& text, int timeout_ms) {
  return wait_for([&] { return output.find(text) != std::string::npos; }, timeout_ms);
}

void TerminalClient::type(const std::string& bytes) {
  ssize_t written = write(master, bytes.data(), bytes.size());
  (void)written;
}

void TerminalClient::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master, TIOCSWINSZ, &size);
}

int TerminalClient::finish(int timeout_ms) {
  auto end = after_ms(timeout_ms);
  while (before(end)) {
    read_some(20);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return status;
    }
  }
  return -1;
}

bool TelnetTerminal::start(int port) {
  return TerminalClient::start({"telnet", "127.0.0.1", std::to_string(port)}, "xterm");
}

std::vector<std::string> ssh_command(int port, const std::string& user,
                                     const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"ssh",
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-o",
                                   "UserKnownHostsFile=/dev/null",
                                   "-o",
                                   "LogLevel=ERROR",
                                   "-o",
                                   "BatchMode=yes",
                                   "-p",
                                   std::to_string(port)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(user + "@127.0.0.1");
  return argv;
}

std::vector<std::string> plink_command(int port, const std::string& user,
                                       const std::string& fingerprint) {
  return {"plink",
          "-ssh",
          "-batch",
          "-hostkey",
          fingerprint,
          "-P",
          std::to_string(port),
          user + "@127.0.0.1"};
}

std::vector<long> node_pids(const std::string& run_dir) {
  std::vector<long> pids;
  DIR* dir = opendir(run_dir.c_str());
  if (dir == nullptr) return pids;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "node.", 5) == 0) pids.push_back(std::atol(entry->d_name + 5));
  }
  closedir(dir);
  return pids;
}

std::pair<std::string, int> run_plain(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe(out) != 0) return {"", -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    exec_doorhost(arguments);
  }
  close(out[1]);
  std::string text;
  char bytes[4096];
  ssize_t got;
  while ((got = read(out[0], bytes, sizeof bytes)) > 0)
    text.append(bytes, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool pid_gone(long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool callers_at_line_input(int port, int count, std::vector<std::unique_ptr<RawClient>>& clients,
                           std::string& why) {
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    if (!clients.back()->connect_to(port)) {
      why = "caller " + std::to_string(i + 1) + " could not connect";
      return false;
    }
  }
  for (auto& client : clients) {
    if (!client->wait_text("leave")) {
      why = "a caller saw no menu: " + client->text;
      return false;
    }
    client->send("\r");
  }
  for (auto& client : clients) {
    if (!client->wait_text("\xfe[\"")) {
      why = "a caller did not reach the line input: " + client->text;
      return false;
    }
  }
  return true;
}

}  // namespace net_fixture
