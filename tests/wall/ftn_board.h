// One FTN board on loopback for the InterBBS tests: its folders, a crashmail set-up (the tosser,
// with the echo area as JAM or *.MSG), a binkd set-up (the mailer, on its own port with its own
// password for the one link) and the link file for doorhost. Posts as other software writes
// them come from crashmail's own crashwrite, tossed into the area.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ftn_board {

constexpr int binkd_lifetime_s = 180;  // every binkd ends by itself after this

struct Board {
  std::string dir;  // everything of this board lives below
  std::string name;
  std::string address;  // 99:1/N
  bool jam = false;
  uint16_t binkd_port = 0;
  pid_t binkd = -1;

  std::string area() const;  // the JAM base without extension, or the *.MSG folder
  std::string prefs() const { return dir + "/crashmail.prefs"; }
  std::string link_file() const { return dir + "/link.ini"; }
  std::string data_dir() const { return dir + "/data"; }
};

// How a board's posts leave: not at all (the area only), by the tosser's scan as after-post, or
// as our own packets for the links into binkd's outbound.
enum class Sending { none, tosser_scan, packets };

// Makes the folders and the crashmail set-up and link file of a board linked to the boards at
// `links` (the echo area is exported to each), its posts sent as `sending` says.
bool make(Board& board, const std::string& name, const std::string& address, bool jam,
          const std::vector<std::string>& links, Sending sending);

// One link of a board's mailer: the other board and the session password both sides know.
struct Peer {
  const Board* board;
  std::string password;
};

// The binkd set-up for the links to `peers`, then binkd started under `timeout`; it tosses
// every packet that arrives with crashmail.
bool start_binkd(Board& board, const std::vector<Peer>& peers);
void stop_binkd(Board& board);

struct Post {
  std::string author = "Tester";
  std::string source = "Board Three";
  std::vector<std::string> lines = {"hello"};
  std::string from = "99:1/3";
  bool with_msgid = true;
  std::string raw_body;  // when not empty: the whole body as given (CR line ends are added)
};

// Writes the post with crashwrite into a packet and tosses it into the board's area (no
// packet security: as a sysop imports a post by hand). False with crashmail's output.
bool toss(const Board& board, const Post& post, std::string& output);

// The folder of the area's own files (the *.MSG folder, or the JAM base's folder), where the
// queue of posts and its sender's lock lie.
std::string area_folder(const Board& board);
// Waits until the board's queue of posts is empty and no sender is at work on it; false when
// that did not come within `timeout_ms`.
bool wait_sent(const Board& board, int timeout_ms = 30'000);
// The process id the sender's lock names, or -1 when none is at work.
pid_t sender_at_work(const Board& board);

// Runs a command line (no shell features needed) with output gathered; its exit status.
int run(const std::string& command, std::string& output);

}  // namespace ftn_board
