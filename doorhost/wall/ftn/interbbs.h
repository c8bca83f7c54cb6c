// The InterBBS one-liner link over FTN echomail: the link file, posting one wall line as a
// message into the echo area's base (JAM or *.MSG) and, with `export = packets`, as an echomail
// packet for each uplink into the mailer's outbound; the queue that writes posts off a caller's
// path; reading the posts that other boards sent.
#pragma once

#include <cstddef>

namespace interbbs {
constexpr size_t path_limit = 4096, name_limit = 72, msgid_limit = 128, command_limit = 1024;
constexpr size_t post_line_limit = 80;  // 79 characters and a zero
constexpr size_t password_limit = 9;    // a packet password: 8 characters and a zero
constexpr int uplink_limit = 8;
enum class AreaFormat { jam, msg };
// How a post leaves this board: the sysop's tosser exports it from the area (after-post runs its
// scan), or doorhost writes the packets into the mailer's outbound itself.
enum class Export { tosser, packets };
struct FtnAddress {
  int zone = 0, net = 0, node = 0, point = 0;
};
struct Link {                  // one `--interbbs FILE`
  char file[path_limit] = {};  // the link file itself, for messages
  char area[path_limit] = {};  // JAM base path without extension, or a *.MSG directory
  AreaFormat format = AreaFormat::jam;
  FtnAddress address;                     // this board
  char bbs[name_limit] = {};              // board name: Source: line and Origin line
  char author[name_limit] = "Anonymous";  // when the caller's alias is not known
  char after_post[command_limit] = {};    // run without a shell after posts; empty: none
  char area_name[name_limit] = "FSX_DAT";
  Export export_to = Export::tosser;
  FtnAddress uplinks[uplink_limit];  // the nodes each post is packed for (packets)
  int uplink_count = 0;
  char outbound[path_limit] = {};  // the mailer's BSO outbound for this board's zone
  char packet_password[password_limit] = {};
};
// Reads a `key = value` file (keys: area, format, address, bbs, author, after-post, area-name,
// export, uplinks, outbound, packet-password). False with "FILE:LINE: reason, fix" (or "FILE:
// reason") in `error` for a missing/unknown key, a bad address or format, an unreadable file.
bool read_link(const char* path, Link& link, char* error, size_t error_size);
// What keeps a link's posts from leaving, as far as the link file shows: a JAM area whose
// after-post is crashmail's SCAN (crashmail cannot export JAM messages), or an outbound that is
// not a folder this process can write. Null when nothing is seen.
const char* export_problem(const Link& link);

struct Post {                    // one InterBBS one-liner post as read from the area
  char msgid[msgid_limit] = {};  // the MSGID kludge's value ("1:2/3 0a1b2c3d"); may be empty
  char author[name_limit] = {};  // code page 437, cleaned
  char source[name_limit] = {};  // code page 437, cleaned
  char origin[name_limit] = {};  // FTN address of the origin (MSGID, else Origin line), text
  long long written = 0;         // the message's date as Unix time, 0 if unknown
  // The post's one wall line: its Oneliner: parts cleaned and joined with a space, code page
  // 437, cut to the line length.
  char text[post_line_limit] = {};
};

// A name as a post carries it, in code page 437 like the text: UTF-8 (valid, with characters
// beyond ASCII) is converted, other bytes are taken as code page 437; control bytes and outer
// blanks are left out.
void name_to_cp437(const char* name, char* out, size_t out_size);

// Writes one post of `text` (code page 437) by `author` (empty: link.author) at once: the
// message into the area (with packets: marked as sent) and the packets for the uplinks, then
// runs link.after_post (without a shell; its failure is an error too). The MSGID written goes to
// `msgid`, as soon as the message is stored. False with the file and reason.
bool post_line(const Link& link, const char* author, const char* text, char* msgid,
               size_t msgid_size, char* error, size_t error_size);

// A new MSGID of this board ("21:1/999 5f3a0001"), its serial never given out before.
bool new_msgid(const Link& link, char* msgid, size_t msgid_size, char* error, size_t error_size);

// The queue of posts beside the area: a caller's post is kept here at once with its MSGID
// (cheap, no lock of the tosser's), and `send_queued` writes what waits, off the caller's path.
// A post leaves the queue only once its message and packets are written, so that none is lost,
// and each part is written once.
bool queue_post(const Link& link, const char* author, const char* text, const char* msgid,
                char* error, size_t error_size);
// Whether posts wait in the queue (or the queue cannot be read, which sending will tell).
bool queue_waiting(const Link& link);

using LogSink = void (*)(const char* line, void* context);
struct SendResult {
  int sent = 0;       // posts written whole
  int waiting = 0;    // posts still queued (a locked base, a busy node, an error)
  bool busy = false;  // another process sends for this area now; it takes what was queued
};
// Writes the queued posts, one process at a time per area (the others return at once with
// `busy`), then runs link.after_post once for what was written (120 s at most). It goes on while
// new posts come in. Every failure is a line to `log`, with the post's MSGID. False when a post
// could not be written or after_post failed.
bool send_queued(const Link& link, SendResult& result, LogSink log, void* context);

// Runs link.after_post as post_line does (split into words, without a shell, stopped when it
// hangs); true at once when there is none. False with the command and the end of its output.
bool run_after_post(const Link& link, char* error, size_t error_size);

// The longest time, in all, that this process waits from now on for a JAM base another program
// holds locked; once a wait runs out, later ones do not wait. A caller's visit keeps it short.
void limit_lock_waits(int total_ms);

// Reads the messages of the area that come after `position` (an opaque cursor the caller keeps; 0
// for the start), oldest first, and hands each valid InterBBS one-liner post (To IBBS1LINE, Subject
// InterBBS Oneliner, any letter case; both Author: and Source:) to `on_post`, its line cut to
// `line_length` characters. A bad message is told to `on_problem` (with the file and reason) and
// skipped; `position` moves past everything read. `on_post` returns false to stop before that
// post, which is then read again next time. False (with `error`) only when the area itself
// cannot be read; then `position` is unchanged.
using PostSink = bool (*)(const Post& post, void* context);
using ProblemSink = void (*)(const char* message, void* context);
bool read_new_posts(const Link& link, unsigned long long& position, int line_length,
                    PostSink on_post, ProblemSink on_problem, void* context, char* error,
                    size_t error_size);

// The folder inotify should watch to see new messages arrive: the *.MSG directory, or the JAM
// base's directory; and whether a name in it is one of the files a tosser writes there (a
// message file, the base's header, text or index), not one of ours.
void watch_path(const Link& link, char* path, size_t path_size);
bool tosser_file(const Link& link, const char* name);
}  // namespace interbbs
