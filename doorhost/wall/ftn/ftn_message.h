// The records shared inside the InterBBS link: one message as a base holds it (header fields and
// text with its kludge lines), the body's composer and parser, the two base formats' readers and
// writers, the packets and the outbound, and small file and text helpers. Nothing outside
// doorhost/wall/ftn/ includes this.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "doorhost/wall/ftn/interbbs.h"

namespace interbbs {

constexpr size_t body_limit = 65536;                 // a longer message is refused, not read
constexpr size_t problem_limit = path_limit + 1024;  // one message to on_problem
constexpr size_t kludge_limit = 16;                  // kludge lines kept per message
constexpr size_t kludge_text_limit = 128;
constexpr size_t post_text_limit = 1024;  // our own post's body
constexpr const char* post_receiver = "IBBS1LINE";
constexpr const char* post_subject = "InterBBS Oneliner";
constexpr const char* program_id = "ZVKLINE-doorhost 1.0";

// One message, as either base format stores it. The text holds the lines a reader sees (for
// *.MSG also the Ctrl-A kludge lines); JAM's subfields fill the named fields and `kludges`.
struct Message {
  char from[name_limit] = {};
  char to[name_limit] = {};
  char subject[name_limit] = {};
  char msgid[msgid_limit] = {};
  char pid[name_limit] = {};
  char kludges[kludge_limit][kludge_text_limit] = {};  // "CHRS: UTF-8 4", without the Ctrl-A
  int kludge_count = 0;
  FtnAddress origin;      // the header's origin address
  long long written = 0;  // as the writer's local clock showed it, seconds since 1970
  bool sent = false;      // ours, already packed for the uplinks: no scan exports it again
  const char* text = nullptr;
  size_t text_size = 0;
};

// What became of a write: done whole; nothing of it is left (every file is as it was); nothing
// written, since another program holds the base or the node (a try later may do); or the
// undoing of a part-way write failed too and the files are in doubt.
enum class Written { whole, nothing, busy, in_doubt };

// The message body in the InterBBS layout (message_body.cpp).
enum class BodyVerdict { post, not_a_post, bad };
// Fills `message` (but its text) for a post by `author` (code page 437) of `line` from `link`,
// written at `written` (local clock seconds) in a zone `utc_offset` seconds east of UTC, and
// writes the body text into `text` (CR line ends); false when it does not fit.
bool compose_post(const Link& link, const char* author, const char* line, const char* msgid,
                  long long written, long utc_offset, Message& message, char* text,
                  size_t text_size, size_t& text_length);
// Reads `message` as an InterBBS one-liner post: not_a_post for other traffic (another receiver
// or subject), bad with `reason` for a post that cannot be shown, post with `post` filled.
BodyVerdict parse_post(const Message& message, int line_length, Post& post, char* reason,
                       size_t reason_size);

// Character sets (ftn_charset.cpp). The iconv name of a CHRS kludge's set, or null for code page
// 437 and unknown sets, whose bytes are taken as they are; whether 8Dh is a letter in it.
const char* charset_source(const char* chrs, size_t length);
bool soft_cr_is_letter(const char* iconv_name);
// Whether a text without a CHRS kludge is UTF-8: valid throughout and beyond ASCII.
bool utf8_with_high_bytes(const char* text, size_t size);
// Converts `size` bytes from `iconv_name` to code page 437 ("?" for a character it lacks, a byte
// that starts no character dropped); gives the length written to `out`.
size_t convert_to_cp437(const char* iconv_name, const char* text, size_t size, char* out,
                        size_t out_size);

// One post in the queue beside the area (post_queue.cpp), as the queue file holds it: the post,
// which of its parts are written, and whether the last write of it ended as it should.
constexpr const char* queue_name = ".zvkline-queue";
constexpr uint32_t record_mark = 0x51'4B'56'5A;  // "ZVKQ"
constexpr uint32_t area_part = 1;                // the bit of the message in the area
struct QueuedPost {
  uint32_t mark = record_mark;
  uint32_t attempts = 0;  // writes begun
  uint32_t done = 0;      // area_part, and 2 << i for the packet to to[i]
  uint32_t settled = 1;   // 0 while a write is under way, or when one could not be undone
  int64_t written = 0;    // the local clock's seconds when the caller stored the line
  int32_t utc_offset = 0;
  int32_t to_count = 0;
  FtnAddress to[uplink_limit];
  char msgid[msgid_limit] = {};
  char author[name_limit] = {};
  char text[post_line_limit] = {};
};

// The JAM base (jam_base.cpp) and the *.MSG area (msg_area.cpp). An append that fails leaves
// every file exactly as it was, or says in `outcome` that it could not. A reader stops before a
// message its sink returns false for.
using MessageSink = bool (*)(const Message& message, const char* where, void* context);
bool jam_append(const Link& link, Message& message, Written& outcome, char* error,
                size_t error_size);
bool jam_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size);
bool msg_append(const Link& link, Message& message, Written& outcome, char* error,
                size_t error_size);
bool msg_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size);
// Whether one of the newest messages of the area carries `msgid`: for a post whose write was
// cut short by a crash, so that it is not written twice. False with `error` when the area
// cannot be read.
bool jam_holds_msgid(const Link& link, const char* msgid, bool& found, char* error,
                     size_t error_size);
bool msg_holds_msgid(const Link& link, const char* msgid, bool& found, char* error,
                     size_t error_size);

// The echomail packet for one uplink (packet.cpp) and its place in the outbound (outbound.cpp):
// `packet` gets the whole type 2+ packet of `message` for `uplink`; false when it does not fit.
bool pack_message(const Link& link, const Message& message, const FtnAddress& uplink, char* packet,
                  size_t packet_size, size_t& packet_length);
// Appends `message` for `uplink` to the node's raw packet in the outbound under the node's busy
// flag, which is waited for at most `busy_wait_ms` (then `outcome` is busy).
bool outbound_append(const Link& link, const Message& message, const FtnAddress& uplink,
                     int busy_wait_ms, Written& outcome, char* error, size_t error_size);

// Files (ftn_files.cpp). Opens `path` with `flags` as a regular file only (never blocking, no
// link followed); -1 with `why` saying what it is instead.
int open_regular(const char* path, int flags, const char*& why);
bool read_at(int fd, char* data, size_t size, off_t offset);
bool write_at(int fd, const char* data, size_t size, off_t offset);
off_t file_size(int fd);

// Text helpers (ftn_text.cpp).
void copy_text(char* target, size_t target_size, const char* source, size_t length);
bool parse_address(const char* text, size_t length, FtnAddress& address);
void format_address(const FtnAddress& address, char* text, size_t text_size);
// The time stamp of the kludge "TZUTC: [-]HHMM" as seconds east of UTC; false without one.
bool kludge_utc_offset(const Message& message, long long& seconds);
// "01 Jan 86  02:34:56", the FTN date of a local clock's seconds, into 20 bytes; and read back
// (also SEAdog's "Mon  1 Jan 86 02:34"), 0 when it is neither.
void format_ftn_date(long long written, char* text, size_t text_size);
long long parse_ftn_date(const char* text);
}  // namespace interbbs
