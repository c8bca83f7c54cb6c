// The merge, a pass at a time: read up to a pass of new posts from the area (no lock of ours
// held), then lock the wall, open one record change, put the posts into the wall in memory and
// the record, write the wall, keep the new read position (unless another merge moved it
// meanwhile), finish the change, unlock. Any failure before the end leaves everything as it was,
// so the same posts come again next time.

#include "doorhost/wall/wall_merge.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/host/host_ops.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/wall/wall_record.h"

namespace wall_merge {
namespace {

constexpr size_t key_limit = wall_record::msgid_limit + 64;
constexpr size_t reason_limit = 1024;

struct Merge {
  wall_lock::Wall wall;
  Result result;
  long long now = 0;
  bool failed = false;
  char reason[reason_limit] = {};
  ProblemSink on_problem = nullptr;
  void* context = nullptr;
  wall_record::Line line;
  interbbs::Post posts[posts_per_pass];  // one pass, read before the wall is locked
  int post_count = 0;
};

Merge merging;

void copy(char* out, size_t out_size, const char* text) {
  size_t length = strnlen(text, out_size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// A post without a MSGID is known by what it says and where it came from.
void content_key(const interbbs::Post& post, char (&key)[key_limit]) {
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the line
  for (const char* at = post.text; *at != '\0'; ++at)
    hash = (hash ^ static_cast<unsigned char>(*at)) * 1099511628211ull;
  hash = (hash ^ '\n') * 1099511628211ull;
  for (const char* at = post.author; *at != '\0'; ++at)
    hash = (hash ^ static_cast<unsigned char>(*at)) * 1099511628211ull;
  std::snprintf(key, sizeof key, "no MSGID %.48s %lld %016llx", post.origin, post.written, hash);
}

// A line as the wall file can hold it: nothing that would end or cut it.
void wall_text(const char* text, char* out, size_t out_size) {
  size_t length = 0;
  for (const char* at = text; *at != '\0' && length + 1 < out_size; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c == '\r' || c == '\n' || c == 0x1A) c = ' ';
    out[length++] = static_cast<char>(c);
  }
  out[length] = '\0';
}

void push_line(const char* text) {
  for (int n = 0; n + 1 < wall_lock::wall_size; ++n)
    std::memcpy(merging.wall.lines[n], merging.wall.lines[n + 1], wall_lock::line_limit);
  copy(merging.wall.lines[wall_lock::wall_size - 1], wall_lock::line_limit, text);
}

bool collect_post(const interbbs::Post& post, void*) {
  if (merging.post_count == posts_per_pass) return false;  // the rest in the next pass
  merging.posts[merging.post_count++] = post;
  return true;
}

void apply_post(const interbbs::Post& post) {
  if (merging.failed) return;
  char key[key_limit];
  if (post.msgid[0] != '\0') {
    copy(key, sizeof key, post.msgid);
  } else {
    content_key(post, key);
  }
  bool fresh = false;
  if (!wall_record::take_msgid(key, fresh, merging.reason, sizeof merging.reason)) {
    merging.failed = true;
    return;
  }
  if (!fresh) {
    ++merging.result.duplicates;
    return;
  }
  ++merging.result.posts;
  wall_record::Line& line = merging.line;
  line = wall_record::Line{};
  wall_text(post.text, line.text, sizeof line.text);
  if (line.text[0] == '\0') return;
  line.added = merging.now;
  line.written = post.written != 0 ? post.written : merging.now;
  copy(line.author, sizeof line.author, post.author);
  copy(line.source, sizeof line.source, post.source);
  copy(line.origin, sizeof line.origin, post.origin);
  copy(line.msgid, sizeof line.msgid, post.msgid);
  line.remote = true;
  if (!wall_record::add(line, merging.reason, sizeof merging.reason)) {
    merging.failed = true;
    return;
  }
  push_line(line.text);
  ++merging.result.lines;
}

void tell_problem(const char* message, void*) {
  ++merging.result.problems;
  if (merging.on_problem != nullptr) merging.on_problem(message, merging.context);
}

void area_key(const interbbs::Link& link, char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s:%s", link.format == interbbs::AreaFormat::jam ? "jam" : "msg",
                link.area);
}

}  // namespace

int line_length_of(const char* settings_file) {
  char text[6] = {};
  host_ops::get_setting_op(settings_file, "l", text, 5);
  if (text[0] == '\0') return default_line_length;
  int length = host_ops::atoi_op(text);
  return length < 1 ? 1 : length > default_line_length ? default_line_length : length;
}

void address_text(const interbbs::FtnAddress& address, char* out, size_t out_size) {
  if (address.point != 0) {
    std::snprintf(out, out_size, "%d:%d/%d.%d", address.zone, address.net, address.node,
                  address.point);
  } else {
    std::snprintf(out, out_size, "%d:%d/%d", address.zone, address.net, address.node);
  }
}

namespace {

// One pass: the posts read from `start` on (up to `read_to`) go onto the wall and into the
// record; the position is kept only if no other merge moved it since `start` was read.
bool apply_pass(const char* wall_file, const char* key, unsigned long long start,
                unsigned long long read_to, char* error, size_t error_size) {
  wall_lock::Held held;
  if (!wall_lock::lock(wall_file, true, held, error, error_size)) return false;
  // A record that another process mended since it was opened is followed to the new one.
  bool gone = false;
  bool done = wall_record::reopen_if_moved(gone, error, error_size) &&
              wall_record::begin(error, error_size);
  unsigned long long now_at = 0;
  if (done) done = wall_record::position(key, now_at, error, error_size);
  bool missing = false;
  char reason[reason_limit];
  if (done && !wall_lock::read_wall(wall_file, merging.wall, missing, reason, sizeof reason)) {
    std::snprintf(error, error_size, "cannot read the wall file %s: %s", wall_file, reason);
    done = false;
  }
  int lines_before = merging.result.lines;
  for (int i = 0; done && i < merging.post_count; ++i) apply_post(merging.posts[i]);
  if (done && merging.failed) {
    std::snprintf(error, error_size, "%s", merging.reason);
    done = false;
  }
  if (done && merging.result.lines > lines_before &&
      !wall_lock::write_wall(wall_file, merging.wall, reason, sizeof reason)) {
    std::snprintf(error, error_size, "cannot write the wall file %s: %s", wall_file, reason);
    done = false;
  }
  if (done && now_at == start) done = wall_record::set_position(key, read_to, error, error_size);
  if (done) done = wall_record::commit(error, error_size);
  if (!done) wall_record::rollback();
  wall_lock::unlock(held);
  return done;
}

}  // namespace

bool merge(const interbbs::Link& link, const char* data_dir, int line_length, Result& result,
           ProblemSink on_problem, void* context, char* error, size_t error_size) {
  result = Result{};
  merging = Merge{};
  merging.on_problem = on_problem;
  merging.context = context;
  merging.now = static_cast<long long>(std::time(nullptr));
  char wall_file[wall_record::path_limit];
  if (!wall_files::wall_path(data_dir, wall_file, sizeof wall_file)) {
    std::snprintf(error, error_size, "the data directory's path %s is too long", data_dir);
    return false;
  }
  char key[wall_record::path_limit + 8];
  area_key(link, key, sizeof key);
  bool done = true;
  for (;;) {
    unsigned long long start = 0;
    bool gone = false;
    if (!wall_record::reopen_if_moved(gone, error, error_size) ||
        !wall_record::position(key, start, error, error_size)) {
      done = false;
      break;
    }
    unsigned long long read_to = start;
    merging.post_count = 0;
    if (!interbbs::read_new_posts(link, read_to, line_length, collect_post, tell_problem, nullptr,
                                  error, error_size)) {
      done = false;
      break;
    }
    if (merging.post_count == 0 && read_to == start) break;  // nothing new
    if (!apply_pass(wall_file, key, start, read_to, error, error_size)) {
      done = false;
      break;
    }
    if (merging.post_count < posts_per_pass) break;
  }
  result = merging.result;
  return done;
}

}  // namespace wall_merge
