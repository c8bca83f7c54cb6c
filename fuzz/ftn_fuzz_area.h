// What the InterBBS fuzz targets share: an area in a private directory that each input rewrites,
// and the promises every post handed out must keep, whatever the bytes in the area were.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "doorhost/wall/ftn/interbbs.h"
#include "fuzz/fuzz_check.h"

namespace ftn_fuzz_area {

// A directory of this process's own, made once and removed at the end.
inline const char* work_dir() {
  static char dir[64] = {};
  if (dir[0] == '\0') {
    std::snprintf(dir, sizeof dir, "%s/zvk-fuzz-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    fuzz_check::require(mkdtemp(dir) != nullptr, "a work directory can be made");
    std::atexit([] { std::filesystem::remove_all(work_dir()); });
  }
  return dir;
}

inline void write_file(const char* path, const unsigned char* data, size_t size) {
  FILE* file = std::fopen(path, "wb");
  fuzz_check::require(file != nullptr, "the area's file can be written");
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

inline void check_post(const interbbs::Post& post, int line_length) {
  using fuzz_check::printable;
  using fuzz_check::require;
  using fuzz_check::text_within;
  require(text_within(post.author, sizeof post.author, printable) && post.author[0] != '\0',
          "a post's author is printable and not empty");
  require(text_within(post.source, sizeof post.source, printable) && post.source[0] != '\0',
          "a post's source is printable and not empty");
  require(text_within(post.msgid, sizeof post.msgid, printable), "the MSGID is printable");
  require(text_within(post.origin, sizeof post.origin, printable), "the origin is printable");
  require(text_within(post.text, sizeof post.text, printable),
          "the post's line is printable and ends within its buffer");
  size_t length = std::strlen(post.text);
  require(length >= 1 && length <= static_cast<size_t>(line_length),
          "the post's line has text and is cut to the line length");
  require(post.text[0] != ' ' && post.text[length - 1] != ' ', "the line has no outer blanks");
}

struct Counts {
  int posts = 0, problems = 0, line_length = 79;
};

inline bool take_post(const interbbs::Post& post, void* context) {
  Counts& counts = *static_cast<Counts*>(context);
  check_post(post, counts.line_length);
  counts.posts++;
  return true;
}

inline void take_problem(const char* message, void* context) {
  fuzz_check::require(message != nullptr && message[0] != '\0', "a problem has a message");
  static_cast<Counts*>(context)->problems++;
}

// Reads the area from the start; the promises of the reader's answer.
inline void read_area(const interbbs::Link& link) {
  Counts counts;
  unsigned long long position = 0;
  char error[8192];
  std::memset(error, 'x', sizeof error);
  bool read = interbbs::read_new_posts(link, position, counts.line_length, take_post, take_problem,
                                       &counts, error, sizeof error);
  if (!read) {
    fuzz_check::require(std::memchr(error, '\0', sizeof error) != nullptr && error[0] != 'x' &&
                            position == 0 && counts.posts == 0,
                        "a refused area has a message and leaves the position");
    return;
  }
  unsigned long long again = position;
  Counts second;
  fuzz_check::require(interbbs::read_new_posts(link, again, 79, take_post, take_problem, &second,
                                               error, sizeof error),
                      "a read area reads again");
  fuzz_check::require(second.posts == 0 && again == position, "what was read is not read twice");
}

}  // namespace ftn_fuzz_area
