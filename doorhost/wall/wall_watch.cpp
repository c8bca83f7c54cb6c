// The watch process: inotify on the folder that interbbs::watch_path names, for the tosser's
// files written, moved in or created there (our own queue and serial files are passed over).
// After a change it waits for a short quiet (bounded), then merges; it sleeps in poll
// otherwise, with no periodic wake-up.

#include "doorhost/wall/wall_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/host/capabilities.h"
#include "doorhost/host/monotonic.h"
#include "doorhost/wall/post_sender.h"
#include "doorhost/wall/wall_visit.h"

namespace wall_watch {
namespace {

constexpr unsigned watched_events =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr size_t event_buffer_size = 16 * 1024;

using monotonic::now_ms;

LogLine log_to = nullptr;

// A line of the server's log (or, without one, stamped as the server stamps its own).
__attribute__((format(printf, 1, 2))) void log_line(const char* format, ...) {
  static char text[wall_merge::message_limit + 128];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (log_to != nullptr) return log_to(text);
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
  std::fprintf(stderr, "%s %s\n", stamp, text);
  std::fflush(stderr);
}

void tell_problem(const char* message, void*) {
  log_line("InterBBS: skipped a message: %s", message);
}

void merge_and_log() {
  static char error[wall_merge::message_limit];
  wall_merge::Result result;
  if (!wall_visit::merge_now(result, tell_problem, nullptr, error, sizeof error)) {
    log_line("InterBBS: nothing was merged: %s", error);
  } else if (result.lines > 0) {
    log_line("InterBBS: merged %d line%s from %d new post%s (%d seen before)", result.lines,
             result.lines == 1 ? "" : "s", result.posts, result.posts == 1 ? "" : "s",
             result.duplicates);
  }
  // A post that could not be written (the tosser held its base) gets its next try once the
  // tosser has written.
  const interbbs::Link* link = wall_visit::link();
  if (link != nullptr && interbbs::queue_waiting(*link) &&
      !post_sender::start(link->file, error, sizeof error))
    log_line("InterBBS: %s", error);
}

// Drains the events; true when one was about a file the tosser writes (or events were lost).
// `gone` is set when the folder itself went away (deleted, moved, or its file system
// unmounted), which ends the watch.
bool drain(int fd, const interbbs::Link& link, bool& gone) {
  alignas(inotify_event) static char buffer[event_buffer_size];
  bool any = false;
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return any;
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) gone = true;
      if ((event->mask & IN_Q_OVERFLOW) ||
          (event->len > 0 && interbbs::tosser_file(link, event->name)))
        any = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
}

[[noreturn]] void run(int fd, const interbbs::Link& link) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) _exit(0);
  merge_and_log();
  long long first_change = -1, last_change = -1;  // of the changes not merged yet
  for (;;) {
    int timeout = -1;
    if (first_change >= 0) {
      long long now = now_ms();
      long long quiet = last_change + settle_ms - now, limit = first_change + settle_limit_ms - now;
      long long left = quiet < limit ? quiet : limit;
      timeout = static_cast<int>(left < 0 ? 0 : left);
    }
    pollfd waiting{fd, POLLIN, 0};
    int ready = poll(&waiting, 1, timeout);
    if (ready < 0 && errno != EINTR) _exit(1);
    bool gone = false;
    if (ready > 0 && drain(fd, link, gone)) {
      last_change = now_ms();
      if (first_change < 0) first_change = last_change;
    }
    if (gone) {
      log_line(
          "InterBBS: the area's folder went away; the watch ends (visits still merge); "
          "restart the server once the area is back");
      _exit(1);
    }
    long long now = now_ms();
    if (first_change >= 0 &&
        (now - last_change >= settle_ms || now - first_change >= settle_limit_ms)) {
      first_change = last_change = -1;
      merge_and_log();
    }
  }
}

}  // namespace

bool start(LogLine log, char* error, size_t error_size) {
  log_to = log;
  const interbbs::Link* link = wall_visit::link();
  if (link == nullptr) return true;
  char path[interbbs::path_limit];
  interbbs::watch_path(*link, path, sizeof path);
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    std::snprintf(error, error_size, "cannot watch the InterBBS area: %s", std::strerror(errno));
    return false;
  }
  if (inotify_add_watch(fd, path, watched_events) < 0) {
    std::snprintf(error, error_size, "cannot watch the InterBBS area's folder %s (from %s): %s",
                  path, link->file, std::strerror(errno));
    close(fd);
    return false;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::snprintf(error, error_size, "cannot start the InterBBS watch: %s", std::strerror(errno));
    close(fd);
    return false;
  }
  if (pid == 0) {
    // Ends with the server, not on the terminal's interrupt or hang-up; needs no right of its.
    capabilities::drop_all();
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    run(fd, *link);
  }
  close(fd);
  return true;
}

}  // namespace wall_watch
