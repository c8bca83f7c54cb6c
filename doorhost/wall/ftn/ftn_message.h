// The records shared inside the InterBBS link: one message as a base holds it (header fields and
// text with its kludge lines), the body's composer and parser, the two base formats' readers and
// writers, and small text helpers. Nothing outside doorhost/wall/ftn/ includes this.
#pragma once

#include <cstddef>

#include "doorhost/wall/ftn/interbbs.h"

namespace interbbs {

constexpr size_t body_limit = 65536;                 // a longer message is refused, not read
constexpr size_t problem_limit = path_limit + 1024;  // one message to on_problem
constexpr size_t kludge_limit = 16;                  // kludge lines kept per message
constexpr size_t kludge_text_limit = 128;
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
  const char* text = nullptr;
  size_t text_size = 0;
};

// The message body in the InterBBS layout (message_body.cpp).
enum class BodyVerdict { post, not_a_post, bad };
// Fills `message` (but its text) for a post by `author` of `line` from `link`, and writes the body
// text into `text` (CR line ends); false when it does not fit.
bool compose_post(const Link& link, const char* author, const char* line, const char* msgid,
                  Message& message, char* text, size_t text_size, size_t& text_length);
// Reads `message` as an InterBBS one-liner post: not_a_post for other traffic (another receiver
// or subject), bad with `reason` for a post that cannot be shown, post with `post` filled.
BodyVerdict parse_post(const Message& message, int line_length, Post& post, char* reason,
                       size_t reason_size);

// The JAM base (jam_base.cpp) and the *.MSG area (msg_area.cpp).
using MessageSink = void (*)(const Message& message, const char* where, void* context);
bool jam_append(const Link& link, Message& message, char* error, size_t error_size);
bool jam_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size);
bool msg_append(const Link& link, Message& message, char* error, size_t error_size);
bool msg_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size);

// Text helpers (ftn_text.cpp).
void copy_text(char* target, size_t target_size, const char* source, size_t length);
bool parse_address(const char* text, size_t length, FtnAddress& address);
void format_address(const FtnAddress& address, char* text, size_t text_size);
// The time stamp of the kludge "TZUTC: [-]HHMM" as seconds east of UTC; false without one.
bool kludge_utc_offset(const Message& message, long long& seconds);
}  // namespace interbbs
