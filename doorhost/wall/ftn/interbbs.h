// The InterBBS one-liner link over FTN echomail: the link file, posting one wall line as a local
// message into the echo area's base (JAM or *.MSG), and reading the posts that other boards sent.
// It speaks to the sysop's tosser only through the message base.
#pragma once

#include <cstddef>

namespace interbbs {
constexpr size_t path_limit = 4096, name_limit = 72, msgid_limit = 128, command_limit = 1024;
constexpr int lines_per_post = 10;
constexpr size_t post_line_limit = 80;  // 79 characters and a zero
enum class AreaFormat { jam, msg };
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
  char after_post[command_limit] = {};    // run without a shell after each post; empty: none
  char area_name[name_limit] = "FSX_DAT";
};
// Reads a `key = value` file (keys: area, format, address, bbs, author, after-post, area-name).
// False with "FILE:LINE: reason, fix" (or "FILE: reason") in `error` for a missing/unknown key, a
// bad address or format, an unreadable file.
bool read_link(const char* path, Link& link, char* error, size_t error_size);

struct Post {                    // one InterBBS one-liner post as read from the area
  char msgid[msgid_limit] = {};  // the MSGID kludge's value ("1:2/3 0a1b2c3d"); may be empty
  char author[name_limit] = {};  // code page 437, cleaned
  char source[name_limit] = {};  // code page 437, cleaned
  char origin[name_limit] = {};  // FTN address of the origin (MSGID, else Origin line), text
  long long written = 0;         // the message's date as Unix time, 0 if unknown
  int line_count = 0;            // 1..10 Oneliner: lines
  char lines[lines_per_post][post_line_limit] =
      {};  // code page 437, cleaned, cut to the line length
};
// Writes one local, unsent message in the InterBBS layout for `text` (code page 437) by `author`
// (empty: link.author) into the area, then runs link.after_post (without a shell; its failure is an
// error too). The MSGID written (address and serial) goes to `msgid`. False with the file and
// reason. `msgid` is filled as soon as the message is stored, so it is set when only after_post
// failed: the post will leave with the tosser's next scan.
bool post_line(const Link& link, const char* author, const char* text, char* msgid,
               size_t msgid_size, char* error, size_t error_size);

// Runs link.after_post as post_line does (split into words, without a shell, stopped when it
// hangs); true at once when there is none. False with the command and the end of its output.
// For a caller that posts with an empty after_post under a lock of its own and runs the command
// once that lock is let go.
bool run_after_post(const Link& link, char* error, size_t error_size);

// Reads the messages of the area that come after `position` (an opaque cursor the caller keeps; 0
// for the start), oldest first, and hands each valid InterBBS one-liner post (To IBBS1LINE, Subject
// InterBBS Oneliner, any letter case; both Author: and Source:) to `on_post`, lines cut to
// `line_length` characters. A bad message is told to `on_problem` (with the file and reason) and
// skipped; `position` moves past everything read. False (with `error`) only when the area itself
// cannot be read; then `position` is unchanged.
using PostSink = void (*)(const Post& post, void* context);
using ProblemSink = void (*)(const char* message, void* context);
bool read_new_posts(const Link& link, unsigned long long& position, int line_length,
                    PostSink on_post, ProblemSink on_problem, void* context, char* error,
                    size_t error_size);

// The path inotify should watch to see new messages arrive: the *.MSG directory, or the JAM base's
// directory (the .jhr/.jdt/.jdx files change there).
void watch_path(const Link& link, char* path, size_t path_size);
}  // namespace interbbs
