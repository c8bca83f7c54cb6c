// The boards' set-ups as a sysop writes them, in plain text files below each board's folder.

#include "tests/wall/ftn_board.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/doorhost/temp_dir.h"

namespace ftn_board {
namespace {

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string cr_lines(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + "\r";
  return body;
}

}  // namespace

std::string Board::area() const {
  return jam ? dir + "/area/fsxdat" : dir + "/area";
}

int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) return -1;
  char bytes[4096];
  size_t got;
  while ((got = fread(bytes, 1, sizeof bytes, pipe)) > 0) output.append(bytes, got);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make(Board& board, const std::string& name, const std::string& address, bool jam,
          const std::vector<std::string>& links, Sending sending) {
  std::string found;
  if (run("sh -c 'command -v binkd && command -v crashmail && command -v crashwrite'", found) !=
      0) {
    std::fprintf(stderr,
                 "the InterBBS tests run binkd, crashmail and crashwrite: install the Debian "
                 "packages binkd and crashmail (scripts/packages/ftn.txt)\n");
    return false;
  }
  board.dir = temp_dir::make();
  if (board.dir.empty()) return false;
  board.name = name;
  board.address = address;
  board.jam = jam;
  for (const char* folder :
       {"in", "in-insecure", "tmp-in", "out", "tmp", "pkt", "area", "bad", "data", "write"})
    mkdir((board.dir + "/" + folder).c_str(), 0700);
  const char* format = jam ? "JAM" : "MSG";
  std::string bad = jam ? board.dir + "/bad/bad" : board.dir + "/bad";
  std::string nodes, exports;
  for (const std::string& other : links) {
    nodes += "NODE " + other + " \"\" \"pktpass\"\n";
    exports += " " + other;
  }
  // The settings as the README's set-up gives them, with this board's folders and addresses.
  write(board.prefs(),
        "SYSOP \"Sysop of " + name + "\"\n" + "LOGFILE \"" + board.dir + "/crashmail.log\"\n" +
            "LOGLEVEL 3\n" + "STATSFILE \"" + board.dir + "/crashmail.stats\"\n" + "DUPEFILE \"" +
            board.dir + "/dupes\" 500\n" + "DUPEMODE BAD\n" + "DEFAULTZONE 99\n" + "INBOUND \"" +
            board.dir + "/in\"\n" + "OUTBOUND \"" + board.dir + "/out\"\n" + "TEMPDIR \"" +
            board.dir + "/tmp\"\n" + "CREATEPKTDIR \"" + board.dir + "/tmp\"\n" + "PACKETDIR \"" +
            board.dir + "/pkt\"\n" + "MSG_HIGHWATER\n" + "JAM_HIGHWATER\n" + "AKA " + address +
            "\n" + "DOMAIN \"testnet\"\n" + nodes + "AREA \"BAD\" " + address + " " + format +
            " \"" + bad + "\"\n" + "AREA \"FSX_DAT\" " + address + " " + format + " \"" +
            board.area() + "\"\n" + "EXPORT" + exports + "\n");
  std::string link = "# the InterBBS link of " + name + "\narea = " + board.area() +
                     "\nformat = " + (jam ? "jam" : "msg") + "\naddress = " + address +
                     "\nbbs = " + name + "\n";
  if (sending == Sending::tosser_scan)
    link += "after-post = /usr/bin/crashmail SETTINGS " + board.prefs() + " SCAN\n";
  if (sending == Sending::packets) {
    std::string uplinks;
    for (const std::string& other : links) uplinks += " " + other;
    link += "export = packets\nuplinks =" + uplinks + "\noutbound = " + board.dir +
            "/out\npacket-password = pktpass\n";
  }
  write(board.link_file(), link);
  return true;
}

bool start_binkd(Board& board, const std::vector<Peer>& peers) {
  std::string conf = board.dir + "/binkd.conf";
  std::string nodes;
  for (const Peer& peer : peers) {
    nodes += "node " + peer.board->address +
             "@testnet 127.0.0.1:" + std::to_string(peer.board->binkd_port) + " " + peer.password +
             "\n";
  }
  write(conf, "domain testnet " + board.dir + "/out 99\n" + "address " + board.address +
                  "@testnet\n" + "sysname \"" + board.name + "\"\nsysop \"Sysop\"\n" +
                  "location \"Loopback\"\nnodeinfo 115200,TCP,BINKP\n" +
                  "listen 127.0.0.1:" + std::to_string(board.binkd_port) + "\n" + "inbound " +
                  board.dir + "/in\ninbound-nonsecure " + board.dir + "/in-insecure\n" +
                  "temp-inbound " + board.dir + "/tmp-in\n" + nodes +
                  "rescan-delay 1\ncall-delay 1\n" + "log " + board.dir +
                  "/binkd.log\nloglevel 4\nconlog 0\n" + "pid-file " + board.dir + "/binkd.pid\n" +
                  "exec \"/usr/bin/crashmail SETTINGS " + board.prefs() + " TOSS\" *.pkt *.PKT\n");
  board.binkd = fork();
  if (board.binkd < 0) return false;
  if (board.binkd == 0) {
    setpgid(0, 0);
    // binkd's own output and the tosser's, run by binkd, go to a file beside its log.
    int out = open((board.dir + "/binkd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    if (out >= 0) dup2(out, 1), dup2(out, 2);
    if (null >= 0) dup2(null, 0);
    std::string lifetime = std::to_string(binkd_lifetime_s);
    execlp("timeout", "timeout", lifetime.c_str(), "binkd", "-q", conf.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(board.binkd, board.binkd);
  return true;
}

void stop_binkd(Board& board) {
  if (board.binkd <= 0) return;
  kill(-board.binkd, SIGTERM);
  waitpid(board.binkd, nullptr, 0);
  board.binkd = -1;
}

bool toss(const Board& board, const Post& post, std::string& output) {
  std::string body = post.raw_body;
  if (body.empty()) {
    std::vector<std::string> lines;
    if (!post.author.empty()) lines.push_back("Author: " + post.author);
    if (!post.source.empty()) lines.push_back("Source: " + post.source);
    for (const std::string& line : post.lines) lines.push_back("Oneliner: " + line);
    body = cr_lines(lines);
  }
  std::string text = board.dir + "/write/body.txt";
  write(text, body);
  std::string packets = board.dir + "/write/packets";
  std::filesystem::create_directories(packets);
  std::string command = "crashwrite DIR " + packets + " FROMNAME '" + post.author + "' FROMADDR " +
                        post.from + " TONAME IBBS1LINE SUBJECT 'InterBBS Oneliner' AREA FSX_DAT" +
                        " ORIGIN '" + post.source + "' TEXT " + text +
                        (post.with_msgid ? "" : " NOMSGID");
  std::string written;
  if (run(command, written) != 0) {
    output = written;
    return false;
  }
  int status =
      run("crashmail SETTINGS " + board.prefs() + " TOSSDIR " + packets + " NOSECURITY", output);
  output = written + output;
  return status == 0;
}

std::string area_folder(const Board& board) {
  return board.jam ? board.dir + "/area" : board.area();
}

pid_t sender_at_work(const Board& board) {
  std::string lock = area_folder(board) + "/.zvkline-send.lock";
  int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  pid_t holder = -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
  } else {
    char text[24] = {};
    if (read(fd, text, sizeof text - 1) > 0) holder = static_cast<pid_t>(std::atol(text));
  }
  close(fd);
  return holder;
}

bool wait_sent(const Board& board, int timeout_ms) {
  std::string queue = area_folder(board) + "/.zvkline-queue";
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    struct stat info {};
    bool empty = stat(queue.c_str(), &info) != 0 || info.st_size == 0;
    if (empty && sender_at_work(board) < 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace ftn_board
