// This board's posts on their way out. Each is kept in the queue beside the area (its MSGID,
// author, text and time, and which of its parts are written: the message in the area, the packet
// for each uplink) until every part is written; a write cut short (a crash, an undo that failed)
// is looked up in the area before it is tried again, so that no part is written twice. One
// process at a time per area sends (the others leave what they queued to it), keeps trying parts
// that wait (a locked base, a busy node) for a while, and runs the after-post command once for
// what it wrote. `post_line` writes one post at once, the same way.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr const char* queue_lock_name = ".zvkline-queue.lock";
constexpr const char* send_lock_name = ".zvkline-send.lock";
constexpr int queue_limit = 256;        // posts kept waiting at most; past that a post is refused
constexpr int patience_s = 120;         // how long a sender keeps trying parts that wait
constexpr int retry_pause_ms = 1000;    // between those tries
constexpr int busy_wait_ms = 2000;      // for the mailer's session with a node
constexpr size_t message_limit = 2048;  // one line to the log

struct Queue {
  QueuedPost posts[queue_limit];
  int count = 0;
  char path[path_limit + 32] = {};
  char lock_path[path_limit + 32] = {};
  char send_path[path_limit + 32] = {};
};

Queue queue;

// What the sender took from the queue in one round, and what became of it.
struct Round {
  QueuedPost posts[queue_limit];
  bool in_doubt[queue_limit] = {};
  int count = 0;
};

Round round_posts;

uint32_t all_parts(const QueuedPost& post) {
  return area_part | (((1u << post.to_count) - 1) << 1);
}

void name_paths(const Link& link) {
  char dir[path_limit];
  watch_path(link, dir, sizeof dir);
  std::snprintf(queue.path, sizeof queue.path, "%s/%s", dir, queue_name);
  std::snprintf(queue.lock_path, sizeof queue.lock_path, "%s/%s", dir, queue_lock_name);
  std::snprintf(queue.send_path, sizeof queue.send_path, "%s/%s", dir, send_lock_name);
}

// Opens and flocks `path` (made if missing); -1 with `error`, or with errno EWOULDBLOCK when
// `operation` asked not to wait and another holds it.
int lock_file(const char* path, int operation, char* error, size_t error_size) {
  const char* why = "";
  int fd = open_regular(path, O_RDWR | O_CREAT, why);
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot open the lock of the post queue: %s", path, why);
    return -1;
  }
  int locked;
  while ((locked = flock(fd, operation)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    if (saved != EWOULDBLOCK)
      std::snprintf(error, error_size, "%s: cannot lock the post queue: %s", path,
                    std::strerror(saved));
    return -1;
  }
  return fd;
}

// Reads the queue (a missing file is an empty one); false with `error` when it is damaged, which
// is told and never written over.
bool load_queue(char* error, size_t error_size) {
  queue.count = 0;
  const char* why = "";
  int fd = open_regular(queue.path, O_RDONLY, why);
  if (fd < 0 && errno == ENOENT) return true;
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot read the post queue: %s", queue.path, why);
    return false;
  }
  off_t size = file_size(fd);
  bool whole = size >= 0 && size % static_cast<off_t>(sizeof(QueuedPost)) == 0 &&
               size <= static_cast<off_t>(sizeof queue.posts) &&
               read_at(fd, reinterpret_cast<char*>(queue.posts), static_cast<size_t>(size), 0);
  close(fd);
  if (whole) queue.count = static_cast<int>(size / static_cast<off_t>(sizeof(QueuedPost)));
  for (int i = 0; whole && i < queue.count; i++) {
    const QueuedPost& post = queue.posts[i];
    whole = post.mark == record_mark && post.to_count >= 0 && post.to_count <= uplink_limit &&
            std::memchr(post.msgid, '\0', sizeof post.msgid) != nullptr &&
            std::memchr(post.author, '\0', sizeof post.author) != nullptr &&
            std::memchr(post.text, '\0', sizeof post.text) != nullptr;
  }
  if (!whole) {
    queue.count = 0;
    std::snprintf(error, error_size,
                  "%s: the post queue is damaged (%lld bytes); its posts wait until it is mended "
                  "or moved aside",
                  queue.path, static_cast<long long>(size));
    return false;
  }
  return true;
}

// Writes the queue whole beside it and puts it in its place, so that it is never torn.
bool save_queue(char* error, size_t error_size) {
  char temporary[path_limit + 48];
  std::snprintf(temporary, sizeof temporary, "%s.%ld.tmp", queue.path, static_cast<long>(getpid()));
  const char* why = "";
  int fd = open_regular(temporary, O_WRONLY | O_CREAT | O_TRUNC, why);
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot write the post queue: %s", temporary, why);
    return false;
  }
  size_t size = static_cast<size_t>(queue.count) * sizeof(QueuedPost);
  bool written =
      write_at(fd, reinterpret_cast<const char*>(queue.posts), size, 0) && fsync(fd) == 0;
  int saved = errno;
  close(fd);
  if (written && rename(temporary, queue.path) == 0) return true;
  if (written) saved = errno;
  unlink(temporary);
  std::snprintf(error, error_size, "%s: cannot write the post queue: %s", queue.path,
                std::strerror(saved));
  return false;
}

int find_post(const char* msgid) {
  for (int i = 0; i < queue.count; i++)
    if (std::strcmp(queue.posts[i].msgid, msgid) == 0) return i;
  return -1;
}

bool holds_msgid(const Link& link, const char* msgid, bool& found, char* error, size_t error_size) {
  return link.format == AreaFormat::jam ? jam_holds_msgid(link, msgid, found, error, error_size)
                                        : msg_holds_msgid(link, msgid, found, error, error_size);
}

// Writes the parts of `post` not yet written, each at most once; `in_doubt` when an earlier
// write of it may have got into the area. The first failure goes to `error`; `waiting` is set
// when a part could not be written, `busy` when one waits only for another program's lock.
void write_parts(const Link& link, QueuedPost& post, bool in_doubt, char* error, size_t error_size,
                 bool& waiting, bool& busy) {
  waiting = false;
  busy = false;
  post.settled = 1;
  Message message;
  char body[post_text_limit];
  size_t body_size = 0;
  if (!compose_post(link, post.author, post.text, post.msgid, post.written, post.utc_offset,
                    message, body, sizeof body, body_size)) {
    std::snprintf(error, error_size, "%s: the post does not fit in a message", link.area);
    waiting = true;
    return;
  }
  message.sent = post.to_count > 0;
  char failure[message_limit] = {};
  auto fail = [&](const char* text) {
    waiting = true;
    if (error[0] == '\0') std::snprintf(error, error_size, "%s", text);
  };
  // The packets first: a base its tosser holds locked keeps no post from leaving.
  for (int i = 0; i < post.to_count; i++) {
    uint32_t part = 2u << i;
    if ((post.done & part) != 0) continue;
    Written outcome = Written::nothing;
    if (outbound_append(link, message, post.to[i], busy_wait_ms, outcome, failure, sizeof failure))
      post.done |= part;
    else
      fail(failure);
    if (outcome == Written::in_doubt) post.settled = 0;
    if (outcome == Written::busy) busy = true;
  }
  if ((post.done & area_part) == 0) {
    bool found = false;
    if (in_doubt && !holds_msgid(link, post.msgid, found, failure, sizeof failure)) {
      post.settled = 0;
      fail(failure);
    } else if (found) {
      post.done |= area_part;
    } else {
      Written outcome = Written::nothing;
      bool stored = link.format == AreaFormat::jam
                        ? jam_append(link, message, outcome, failure, sizeof failure)
                        : msg_append(link, message, outcome, failure, sizeof failure);
      if (stored) post.done |= area_part;
      if (outcome == Written::in_doubt) post.settled = 0;
      if (outcome == Written::busy) busy = true;
      if (!stored) fail(failure);
    }
  }
}

__attribute__((format(printf, 3, 4))) void tell(LogSink log, void* context, const char* format,
                                                ...) {
  if (log == nullptr) return;
  char line[message_limit + 256];
  va_list values;
  va_start(values, format);
  std::vsnprintf(line, sizeof line, format, values);
  va_end(values);
  log(line, context);
}

// One round of the sender: the posts waiting are taken (their writes marked as begun), written,
// and what became of them kept; `busy` tells that a part waits only for another program's lock.
// False with `error` when the queue itself failed.
bool send_round(const Link& link, SendResult& result, LogSink log, void* context, bool tell_waits,
                bool& wrote, int& waiting, bool& busy, char* msgids, size_t msgids_size,
                char* error, size_t error_size) {
  wrote = false;
  waiting = 0;
  busy = false;
  int fd = lock_file(queue.lock_path, LOCK_EX, error, error_size);
  if (fd < 0) return false;
  bool loaded = load_queue(error, error_size);
  round_posts.count = 0;
  for (int i = 0; loaded && i < queue.count; i++) {
    QueuedPost& post = queue.posts[i];
    round_posts.in_doubt[i] = post.attempts > 0 && post.settled == 0;
    post.attempts++;
    post.settled = 0;
    round_posts.posts[round_posts.count++] = post;
  }
  bool kept = loaded && (round_posts.count == 0 || save_queue(error, error_size));
  close(fd);
  if (!kept) return false;
  for (int i = 0; i < round_posts.count; i++) {
    QueuedPost& post = round_posts.posts[i];
    uint32_t before = post.done;
    char failure[message_limit] = {};
    bool stays = false, locked = false;
    write_parts(link, post, round_posts.in_doubt[i], failure, sizeof failure, stays, locked);
    busy = busy || locked;
    if ((post.done & area_part) != 0 && (before & area_part) == 0) {
      wrote = true;
      size_t used = std::strlen(msgids);
      std::snprintf(msgids + used, msgids_size - used, "%s%s", used > 0 ? ", " : "", post.msgid);
    }
    if (stays && tell_waits)
      tell(log, context, "InterBBS: the post %s waits: %s", post.msgid, failure);
  }
  fd = lock_file(queue.lock_path, LOCK_EX, error, error_size);
  if (fd < 0) return false;
  loaded = load_queue(error, error_size);
  for (int i = 0; loaded && i < round_posts.count; i++) {
    const QueuedPost& post = round_posts.posts[i];
    int at = find_post(post.msgid);
    if (at < 0) continue;
    queue.posts[at].done |= post.done;
    queue.posts[at].settled = post.settled;
    if ((queue.posts[at].done & all_parts(queue.posts[at])) == all_parts(queue.posts[at])) {
      // Taken out in place: the posts that wait keep their order, the callers'.
      for (int next = at + 1; next < queue.count; next++) queue.posts[next - 1] = queue.posts[next];
      queue.count--;
      result.sent++;
    } else {
      waiting++;
    }
  }
  kept = loaded && save_queue(error, error_size);
  close(fd);
  return kept;
}

bool never_tried_waiting() {
  char error[message_limit];
  int fd = lock_file(queue.lock_path, LOCK_SH, error, sizeof error);
  if (fd < 0) return false;
  bool any = false;
  if (load_queue(error, sizeof error))
    for (int i = 0; i < queue.count && !any; i++) any = queue.posts[i].attempts == 0;
  close(fd);
  return any;
}

QueuedPost make_post(const Link& link, const char* author, const char* text) {
  QueuedPost post;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  post.written = static_cast<int64_t>(now) + local.tm_gmtoff;
  post.utc_offset = static_cast<int32_t>(local.tm_gmtoff);
  if (link.export_to == Export::packets) {
    post.to_count = link.uplink_count;
    for (int i = 0; i < link.uplink_count; i++) post.to[i] = link.uplinks[i];
  }
  std::snprintf(post.author, sizeof post.author, "%s", author != nullptr ? author : "");
  std::snprintf(post.text, sizeof post.text, "%s", text != nullptr ? text : "");
  return post;
}

}  // namespace

bool queue_post(const Link& link, const char* author, const char* text, const char* msgid,
                char* error, size_t error_size) {
  name_paths(link);
  QueuedPost post = make_post(link, author, text);
  std::snprintf(post.msgid, sizeof post.msgid, "%s", msgid);
  int fd = lock_file(queue.lock_path, LOCK_EX, error, error_size);
  if (fd < 0) return false;
  bool kept = load_queue(error, error_size);
  if (kept && queue.count == queue_limit) {
    std::snprintf(error, error_size,
                  "%s: %d posts wait to be sent already; none is taken before they are (see the "
                  "log for why they wait)",
                  queue.path, queue_limit);
    kept = false;
  }
  if (kept) {
    queue.posts[queue.count++] = post;
    kept = save_queue(error, error_size);
  }
  close(fd);
  return kept;
}

bool queue_waiting(const Link& link) {
  name_paths(link);
  struct stat info {};
  return lstat(queue.path, &info) == 0 && (info.st_size > 0 || !S_ISREG(info.st_mode));
}

bool send_queued(const Link& link, SendResult& result, LogSink log, void* context) {
  result = SendResult{};
  name_paths(link);
  char error[message_limit] = {};
  bool ok = true;
  for (;;) {
    int sending = lock_file(queue.send_path, LOCK_EX | LOCK_NB, error, sizeof error);
    if (sending < 0 && errno == EWOULDBLOCK) {
      result.busy = true;  // the sender at work takes what was queued
      return ok;
    }
    if (sending < 0) {
      tell(log, context, "InterBBS: %s", error);
      return false;
    }
    // The lock names its holder, for the sysop who wonders what runs.
    char pid[24];
    int length = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(sending, 0) != 0 || !write_at(sending, pid, static_cast<size_t>(length), 0))
      tell(log, context, "InterBBS: %s: cannot name the sender in it: %s", queue.send_path,
           std::strerror(errno));
    time_t started = time(nullptr);
    for (int round = 0;; round++) {
      bool wrote = false, busy = false;
      char msgids[message_limit] = {};
      if (!send_round(link, result, log, context, round == 0 || result.waiting == 0, wrote,
                      result.waiting, busy, msgids, sizeof msgids, error, sizeof error)) {
        tell(log, context, "InterBBS: %s", error);
        ok = false;
        break;
      }
      if (wrote && link.after_post[0] != '\0' && !run_after_post(link, error, sizeof error)) {
        tell(log, context, "InterBBS: %s, for the post %s", error, msgids);
        ok = false;
      }
      if (round_posts.count == 0) break;
      if (result.waiting == 0) continue;  // all written: any posts queued meanwhile come next
      // A post that waits for the tosser's lock or the mailer's session is tried again soon;
      // one that failed otherwise waits for the next visit, the watch or the sysop.
      if (!busy) {
        ok = false;
        break;
      }
      if (time(nullptr) - started >= patience_s) {
        tell(log, context,
             "InterBBS: posts still wait after %d s of trying; they are sent by the next visit, "
             "the watch or `doorhost interbbs send`",
             patience_s);
        ok = false;
        break;
      }
      usleep(retry_pause_ms * 1000);
    }
    close(sending);
    // A post queued while the lock was held, by a process that left it to us, is not left
    // behind.
    if (!never_tried_waiting()) return ok;
  }
}

bool post_line(const Link& link, const char* author, const char* text, char* msgid,
               size_t msgid_size, char* error, size_t error_size) {
  if (msgid_size > 0) msgid[0] = '\0';
  QueuedPost post = make_post(link, author, text);
  if (!new_msgid(link, post.msgid, sizeof post.msgid, error, error_size)) return false;
  error[0] = '\0';
  bool waiting = false, busy = false;
  write_parts(link, post, false, error, error_size, waiting, busy);
  if ((post.done & area_part) != 0) std::snprintf(msgid, msgid_size, "%s", post.msgid);
  if (waiting) return false;
  return run_after_post(link, error, error_size);
}

}  // namespace interbbs
