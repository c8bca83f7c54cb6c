// Our packets in the mailer's outbound, in the BSO layout binkd keeps: for a node of this board's
// zone, NNNNnnnn.out (hexadecimal net and node) in the outbound folder, a raw packet of normal
// flavour that the mailer sends at its next scan; another zone's folder has ".ZZZ" (hexadecimal
// zone) after the name; a point's packets go into NNNNnnnn.pnt/0000PPPP.out. Each node is worked
// on only under its busy flag NNNNnnnn.bsy, made by whoever works on the node (the mailer in a
// session, or us): we make it, or wait while another has it. A packet already waiting is added
// to (our message goes before its end mark); a write that fails puts the file back as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr size_t packet_limit = post_text_limit + 2048;
constexpr size_t packet_header_size = 58;
constexpr int busy_poll_ms = 50;

struct Outbound {
  char folder[path_limit + 32] = {};
  char packet[path_limit + 64] = {};
  char busy[path_limit + 64] = {};
  char data[packet_limit] = {};
};

Outbound out;

unsigned get16(const char* at) {
  return static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8;
}

bool make_folder(const char* path, char* error, size_t error_size) {
  if (mkdir(path, 0755) == 0 || errno == EEXIST) {
    struct stat info {};
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
  }
  std::snprintf(error, error_size, "%s: cannot make the outbound folder: %s", path,
                std::strerror(errno));
  return false;
}

// The names of `uplink`'s busy flag and raw packet; false when a folder is missing.
bool names_for(const Link& link, const FtnAddress& uplink, char* error, size_t error_size) {
  struct stat info {};
  if (stat(link.outbound, &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::snprintf(error, error_size,
                  "%s: the outbound is not there or no folder (from %s); give binkd's outbound "
                  "folder of this board's zone",
                  link.outbound, link.file);
    return false;
  }
  if (uplink.zone == link.address.zone)
    std::snprintf(out.folder, sizeof out.folder, "%s", link.outbound);
  else
    std::snprintf(out.folder, sizeof out.folder, "%s.%03x", link.outbound,
                  static_cast<unsigned>(uplink.zone));
  if (uplink.zone != link.address.zone && !make_folder(out.folder, error, error_size)) return false;
  char node[16];
  std::snprintf(node, sizeof node, "%04x%04x", static_cast<unsigned>(uplink.net),
                static_cast<unsigned>(uplink.node));
  if (uplink.point != 0) {
    size_t length = std::strlen(out.folder);
    std::snprintf(out.folder + length, sizeof out.folder - length, "/%s.pnt", node);
    if (!make_folder(out.folder, error, error_size)) return false;
    std::snprintf(node, sizeof node, "0000%04x", static_cast<unsigned>(uplink.point));
  }
  std::snprintf(out.packet, sizeof out.packet, "%s/%s.out", out.folder, node);
  std::snprintf(out.busy, sizeof out.busy, "%s/%s.bsy", out.folder, node);
  return true;
}

// Makes the node's busy flag, waiting up to `wait_ms` while another holds it.
bool take_busy_flag(int wait_ms, bool& busy, char* error, size_t error_size) {
  busy = false;
  for (int waited = 0;; waited += busy_poll_ms) {
    int fd = open(out.busy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char pid[24];
      int length = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
      bool written = length > 0 && write(fd, pid, static_cast<size_t>(length)) == length;
      close(fd);
      if (written) return true;
      unlink(out.busy);
      std::snprintf(error, error_size, "%s: cannot write the busy flag: %s", out.busy,
                    std::strerror(errno));
      return false;
    }
    if (errno != EEXIST) {
      std::snprintf(error, error_size, "%s: cannot make the busy flag: %s", out.busy,
                    std::strerror(errno));
      return false;
    }
    if (waited >= wait_ms) break;
    usleep(busy_poll_ms * 1000);
  }
  busy = true;
  std::snprintf(error, error_size,
                "%s: the node is busy (the flag stood for %d ms; the mailer is in a session with "
                "it, or a flag was left behind)",
                out.busy, wait_ms);
  return false;
}

// Whether a waiting raw packet can take our message: a type 2 packet from this board to the
// uplink, ending with its end mark.
const char* cannot_add_to(int fd, off_t size, const Link& link, const FtnAddress& uplink) {
  char header[packet_header_size], end[2];
  if (size < static_cast<off_t>(packet_header_size + 2) || !read_at(fd, header, sizeof header, 0) ||
      !read_at(fd, end, sizeof end, size - 2))
    return "it is too short for a packet";
  if (get16(header + 18) != 2 || end[0] != '\0' || end[1] != '\0')
    return "it is not a whole type 2 packet";
  if (get16(header + 0) != static_cast<unsigned>(link.address.node) ||
      get16(header + 20) != static_cast<unsigned>(link.address.net) ||
      get16(header + 2) != static_cast<unsigned>(uplink.node) ||
      get16(header + 22) != static_cast<unsigned>(uplink.net))
    return "its packet is between other addresses";
  return nullptr;
}

}  // namespace

bool outbound_append(const Link& link, const Message& message, const FtnAddress& uplink,
                     int busy_wait_ms, Written& outcome, char* error, size_t error_size) {
  outcome = Written::nothing;
  bool busy = false;
  size_t length = 0;
  if (!pack_message(link, message, uplink, out.data, sizeof out.data, length)) {
    std::snprintf(error, error_size, "%s: the post does not fit in a packet", link.outbound);
    return false;
  }
  if (!names_for(link, uplink, error, error_size)) return false;
  if (!take_busy_flag(busy_wait_ms, busy, error, error_size)) {
    if (busy) outcome = Written::busy;
    return false;
  }
  const char* why = "";
  bool existed = access(out.packet, F_OK) == 0;
  int fd = open_regular(out.packet, O_RDWR | O_CREAT, why);
  const char* failed = nullptr;
  off_t before = fd >= 0 ? file_size(fd) : -1;
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot open the packet: %s", out.packet, why);
  } else if (before > 0 && (failed = cannot_add_to(fd, before, link, uplink)) != nullptr) {
    std::snprintf(error, error_size,
                  "%s: cannot add our message to it: %s; the mailer or the "
                  "tosser can send it first",
                  out.packet, failed);
  } else {
    // A new packet is written whole; a waiting one takes our message in place of its end mark,
    // followed by the end mark again.
    bool written = before <= 0 ? write_at(fd, out.data, length, 0)
                               : write_at(fd, out.data + packet_header_size,
                                          length - packet_header_size, before - 2);
    if (written && fdatasync(fd) == 0) {
      close(fd);
      unlink(out.busy);
      outcome = Written::whole;
      return true;
    }
    int saved = errno;
    int put = std::snprintf(error, error_size, "%s: cannot write the packet: %s", out.packet,
                            std::strerror(saved));
    bool undone = before <= 0 ? (existed ? ftruncate(fd, 0) == 0 : unlink(out.packet) == 0)
                              : ftruncate(fd, before) == 0 && write_at(fd, "\0\0", 2, before - 2) &&
                                    fdatasync(fd) == 0;
    if (!undone) {
      outcome = Written::in_doubt;
      if (put >= 0 && static_cast<size_t>(put) < error_size)
        std::snprintf(error + put, error_size - static_cast<size_t>(put),
                      "; putting it back failed too: %s; send or remove it by hand",
                      std::strerror(errno));
    }
  }
  if (fd >= 0) close(fd);
  unlink(out.busy);
  return false;
}

}  // namespace interbbs
