// Helpers for the tests that run the real doorhost with callers on loopback: a server process
// whose log is read back (the ports it chose come from its first lines), a raw telnet client that
// keeps the server's protocol bytes apart from the door's text, real telnet and SSH clients in a
// pseudo-terminal read through libvterm, and the argument lists that point at the built door.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/doorhost/vterm_screen.h"

namespace net_fixture {

constexpr int wait_limit_ms = 20000;  // generous: other builds run on this machine meanwhile

// The sample settings' layout: the wall on rows 4-13, the menu on rows 17-19 from column 33.
constexpr int wall_top = 4, wall_bottom = 13, menu_row = 17, menu_column = 33;

// The door options of every visit in these tests: the built door, the sample settings, the
// given data and run directories.
std::vector<std::string> door_options(const std::string& data_dir, const std::string& run_dir);

// A running doorhost; stderr is collected.
struct Process {
  pid_t pid = -1;
  int err_fd = -1;
  std::string log;
  int status = -1;           // once it ended
  bool own_session = false;  // started without a controlling terminal, as a service is

  ~Process();
  // argv[0] is DOORHOST_PATH; `keep_fd` stays open in the child (a socket for DOOR32.SYS).
  bool start(const std::vector<std::string>& arguments, int stdin_fd = -1, int stdout_fd = -1,
             int keep_fd = -1);
  void read_log(int timeout_ms);
  bool wait_log(const std::string& text, int timeout_ms = wait_limit_ms);
  // Waits for the end; the exit status, or -1 after the time.
  int finish(int timeout_ms = wait_limit_ms);
  bool alive() const;
};

// `doorhost telnet` on a port the system chose, at `listen` (an address with port 0); with
// --ssh ADDR:0 among the options, also the SSH listener's port and its Ed25519 key's fingerprint
// ("SHA256:...") from the log.
struct Server : Process {
  std::string listen = "127.0.0.1:0";
  int port = 0;
  int ssh_port = 0;
  std::string ssh_fingerprint;
  bool start_server(const std::vector<std::string>& extra, const std::string& data_dir,
                    const std::string& run_dir);
};

// A caller that speaks telnet by hand: what the server sends is split into the door's text and
// the protocol commands (each "IAC ..." sequence as it came).
struct RawClient {
  int fd = -1;
  std::string text;
  std::vector<std::string> commands;
  bool closed = false;

  ~RawClient();
  bool connect_to(int port);
  // Connects from the local address `source` (IPv4 or IPv6) to `target`:`port`.
  bool connect_from(const std::string& source, const std::string& target, int port);
  void send(const std::string& bytes);
  // Reads for up to `timeout_ms`; false once the server closed the connection.
  bool read_some(int timeout_ms);
  bool wait_text(const std::string& what, int timeout_ms = wait_limit_ms);
  bool wait_closed(int timeout_ms = wait_limit_ms);
  void hang_up();

 private:
  int state_ = 0;
  std::string command_;
  void take(unsigned char byte);
};

// A client program in a pseudo-terminal of 80x25 with the given TERM, its screen through
// libvterm (UTF-8 or not). With `answers`, what the terminal answers (a cursor position report)
// goes back to the program, as a real terminal's answers do.
struct TerminalClient {
  pid_t pid = -1;
  int master = -1;
  std::unique_ptr<VtermScreen> screen;
  std::string output;
  bool answers = false;

  ~TerminalClient();
  bool start(const std::vector<std::string>& argv, const std::string& term, bool utf8 = true,
             const std::vector<std::string>& environment = {});
  bool read_some(int timeout_ms);
  bool wait_for(const std::function<bool()>& done, int timeout_ms = wait_limit_ms);
  bool wait_row(int row, const std::string& text, int timeout_ms = wait_limit_ms);
  bool wait_output(const std::string& text, int timeout_ms = wait_limit_ms);
  void type(const std::string& bytes);
  void resize(int rows, int columns);  // as a terminal window does: the program gets SIGWINCH
  int finish(int timeout_ms = wait_limit_ms);  // the wait status, -1 after the time
};

// inetutils telnet with TERM=xterm.
struct TelnetTerminal : TerminalClient {
  bool start(int port);
};

// The argument lists of OpenSSH's ssh and PuTTY's plink calling `user`@127.0.0.1 on `port`,
// without any configuration of this machine's (plink checks the host key against
// `fingerprint`; ssh takes any). `extra` goes before the destination.
std::vector<std::string> ssh_command(int port, const std::string& user,
                                     const std::vector<std::string>& extra = {});
std::vector<std::string> plink_command(int port, const std::string& user,
                                       const std::string& fingerprint);

// `count` callers of the server on `port`, each taken from the menu to the line input (its
// frame shown); false with what went wrong in `why`.
bool callers_at_line_input(int port, int count, std::vector<std::unique_ptr<RawClient>>& clients,
                           std::string& why);

// The status files' pids: the node processes online.
std::vector<long> node_pids(const std::string& run_dir);

// Runs `doorhost ARGS` to its end without a terminal; its output and exit status.
std::pair<std::string, int> run_plain(const std::vector<std::string>& arguments);

bool pid_gone(long pid);  // no such process (a zombie is not gone)

}  // namespace net_fixture
