// Posting and reading InterBBS one-liners in a *.MSG area and a JAM base of a temporary folder:
// the time of one post (each is flushed to disk), of a first read of every post, and of a read
// that finds nothing new, as a visit or the area's watch does most of the time.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "doorhost/wall/ftn/interbbs.h"

namespace {

constexpr int post_count = 2000;

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

int posts_read = 0;

bool count_post(const interbbs::Post&, void*) {
  posts_read++;
  return true;
}
void count_problem(const char* message, void*) {
  std::fprintf(stderr, "problem: %s\n", message);
}

bool run(interbbs::AreaFormat format, const char* root) {
  interbbs::Link link;
  link.format = format;
  link.address = {99, 1, 1, 0};
  std::snprintf(link.bbs, sizeof link.bbs, "Bench Board");
  std::snprintf(link.area, sizeof link.area, "%s/%s", root,
                format == interbbs::AreaFormat::msg ? "msg" : "fsx_dat");
  if (format == interbbs::AreaFormat::msg) std::filesystem::create_directory(link.area);
  char msgid[interbbs::msgid_limit], error[8192];
  Clock::time_point start = Clock::now();
  for (int i = 0; i < post_count; i++) {
    if (!interbbs::post_line(link, "Bench", "a line of the length that callers write on walls",
                             msgid, sizeof msgid, error, sizeof error)) {
      std::fprintf(stderr, "interbbs_area: %s\n", error);
      return false;
    }
  }
  Clock::time_point posted = Clock::now();
  unsigned long long position = 0;
  posts_read = 0;
  bool read = interbbs::read_new_posts(link, position, 79, count_post, count_problem, nullptr,
                                       error, sizeof error);
  Clock::time_point first_read = Clock::now();
  int repeats = 100;
  for (int i = 0; i < repeats && read; i++)
    read = interbbs::read_new_posts(link, position, 79, count_post, count_problem, nullptr, error,
                                    sizeof error);
  Clock::time_point idle_reads = Clock::now();
  if (!read || posts_read != post_count) {
    std::fprintf(stderr, "interbbs_area: read %d of %d posts: %s\n", posts_read, post_count,
                 read ? "" : error);
    return false;
  }
  std::printf(
      "interbbs %-4s %d posts: %.2f ms a post, first read %.1f ms (%.1f us a post), "
      "read with nothing new %.3f ms\n",
      format == interbbs::AreaFormat::msg ? "msg" : "jam", post_count,
      milliseconds(start, posted) / post_count, milliseconds(posted, first_read),
      milliseconds(posted, first_read) * 1000 / post_count,
      milliseconds(first_read, idle_reads) / repeats);
  return true;
}

}  // namespace

int main() {
  char root[] = "/tmp/zvk-interbbs-bench-XXXXXX";
  if (mkdtemp(root) == nullptr) {
    std::perror("interbbs_area: mkdtemp");
    return 1;
  }
  bool ok = run(interbbs::AreaFormat::msg, root) && run(interbbs::AreaFormat::jam, root);
  std::filesystem::remove_all(root);
  return ok ? 0 : 1;
}
