// Reading new posts: every message of the area after the caller's position, read by its base
// format's reader, is sorted here into InterBBS one-liner posts (handed on), other traffic
// (passed over in silence) and bad posts (told with the file and the reason, then skipped).
#include <cstdio>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

struct Reading {
  int line_length = 0;
  PostSink on_post = nullptr;
  ProblemSink on_problem = nullptr;
  void* context = nullptr;
};

bool take_message(const Message& message, const char* where, void* context) {
  const Reading& reading = *static_cast<const Reading*>(context);
  Post post;
  char reason[problem_limit / 2] = {};
  switch (parse_post(message, reading.line_length, post, reason, sizeof reason)) {
    case BodyVerdict::post:
      return reading.on_post(post, reading.context);
    case BodyVerdict::bad: {
      char problem[problem_limit];
      std::snprintf(problem, sizeof problem, "%s: %s; skipped", where, reason);
      reading.on_problem(problem, reading.context);
      break;
    }
    case BodyVerdict::not_a_post:
      break;
  }
  return true;
}

void tell_problem(const char* message, void* context) {
  const Reading& reading = *static_cast<const Reading*>(context);
  reading.on_problem(message, reading.context);
}

}  // namespace

bool read_new_posts(const Link& link, unsigned long long& position, int line_length,
                    PostSink on_post, ProblemSink on_problem, void* context, char* error,
                    size_t error_size) {
  Reading reading{line_length, on_post, on_problem, context};
  unsigned long long moved = position;
  bool read = link.format == AreaFormat::jam
                  ? jam_read(link, moved, take_message, tell_problem, &reading, error, error_size)
                  : msg_read(link, moved, take_message, tell_problem, &reading, error, error_size);
  if (read) position = moved;
  return read;
}
}  // namespace interbbs
