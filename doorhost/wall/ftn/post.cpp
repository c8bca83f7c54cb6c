// What every post needs beside its message: the MSGID serial (kept beside the area under a lock,
// so that it never repeats, whichever process posts), and the sysop's after-post command, split
// into words here and run without a shell, stopped when it hangs, its output kept for the error
// message when it fails.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr int word_limit = 64;
constexpr size_t output_tail_limit = 240;
constexpr int after_post_seconds = 120;  // a tosser that hangs longer is stopped
constexpr const char* serial_file_name = ".zvkline-msgid";

// The next MSGID serial: above the last one given out and no lower than the clock, so that a lost
// serial file still does not bring old serials back.
bool next_serial(const Link& link, unsigned& serial, char* error, size_t error_size) {
  char dir[path_limit];
  watch_path(link, dir, sizeof dir);
  char path[path_limit + 32];
  std::snprintf(path, sizeof path, "%s/%s", dir, serial_file_name);
  const char* why = "";
  int fd = open_regular(path, O_RDWR | O_CREAT, why);
  if (fd < 0) {
    std::snprintf(error, error_size, "%s: cannot keep the MSGID serial: %s", path, why);
    return false;
  }
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  char text[32] = {};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  unsigned last = 0;
  if (got > 0) std::sscanf(text, "%x", &last);
  unsigned now = static_cast<unsigned>(time(nullptr));
  serial = last + 1 > now ? last + 1 : now;
  if (serial == 0) serial = 1;
  int n = std::snprintf(text, sizeof text, "%08x\n", serial);
  bool kept = ftruncate(fd, 0) == 0 && pwrite(fd, text, static_cast<size_t>(n), 0) == n;
  int saved = errno;
  close(fd);  // releases the lock
  if (!kept) {
    std::snprintf(error, error_size, "%s: cannot keep the MSGID serial: %s", path,
                  std::strerror(saved));
    return false;
  }
  return true;
}

// Splits a command into words: blanks separate, '...' and "..." keep blanks, a backslash takes
// the next character as it is. Nothing is expanded.
int split_words(const char* command, char* storage, size_t storage_size, char** words) {
  int count = 0;
  size_t used = 0;
  const char* c = command;
  while (*c) {
    while (*c == ' ' || *c == '\t') c++;
    if (!*c) break;
    if (count == word_limit - 1) return -1;
    words[count++] = storage + used;
    char quote = 0;
    while (*c && (quote || (*c != ' ' && *c != '\t'))) {
      if (!quote && (*c == '\'' || *c == '"')) {
        quote = *c++;
        continue;
      }
      if (quote && *c == quote) {
        quote = 0;
        c++;
        continue;
      }
      if (*c == '\\' && quote != '\'' && c[1]) c++;
      if (used + 1 >= storage_size) return -1;
      storage[used++] = *c++;
    }
    if (quote) return -1;
    storage[used++] = '\0';
  }
  words[count] = nullptr;
  return count;
}

}  // namespace

bool run_after_post(const Link& link, char* error, size_t error_size) {
  char storage[command_limit + word_limit];
  char* words[word_limit];
  int count = split_words(link.after_post, storage, sizeof storage, words);
  if (count < 0) {
    std::snprintf(error, error_size, "%s: after-post: an unclosed quote or too many words in `%s`",
                  link.file, link.after_post);
    return false;
  }
  if (count == 0) return true;
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    std::snprintf(error, error_size, "after-post `%s`: cannot start it: %s", words[0],
                  std::strerror(errno));
    return false;
  }
  struct sigaction child_default {
  }, saved_child{};
  child_default.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &child_default, &saved_child);
  pid_t child = fork();
  if (child == 0) {
    int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0) dup2(null_input, 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    close_range(3, ~0U, 0);
    execvp(words[0], words);
    std::fprintf(stderr, "cannot run it: %s", std::strerror(errno));
    _exit(127);
  }
  close(output[1]);
  if (child < 0) {
    int saved = errno;
    close(output[0]);
    sigaction(SIGCHLD, &saved_child, nullptr);
    std::snprintf(error, error_size, "after-post `%s`: cannot start it: %s", words[0],
                  std::strerror(saved));
    return false;
  }
  char tail[output_tail_limit + 1] = {};
  size_t tail_size = 0;
  time_t deadline = time(nullptr) + after_post_seconds;
  bool stopped = false;
  for (;;) {
    pollfd wait_for{output[0], POLLIN, 0};
    long left = static_cast<long>(deadline - time(nullptr));
    if (left <= 0) {
      kill(child, SIGKILL);
      stopped = true;
      break;
    }
    int ready = poll(&wait_for, 1, static_cast<int>(left > 1 ? 1000 : left * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char chunk[512];
    ssize_t got = read(output[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; i++) {
      if (tail_size == output_tail_limit) {
        std::memmove(tail, tail + 1, output_tail_limit - 1);
        tail_size--;
      }
      unsigned char c = static_cast<unsigned char>(chunk[i]);
      tail[tail_size++] = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    }
  }
  close(output[0]);
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  sigaction(SIGCHLD, &saved_child, nullptr);
  tail[tail_size] = '\0';
  const char* shown = tail;
  while (*shown == ' ') shown++;
  if (reaped < 0) {
    std::snprintf(error, error_size, "after-post `%s`: its end was not seen: %s", words[0],
                  std::strerror(errno));
    return false;
  }
  if (stopped) {
    std::snprintf(error, error_size, "after-post `%s` was stopped after %d seconds", words[0],
                  after_post_seconds);
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status))
    std::snprintf(error, error_size, "after-post `%s` failed with exit status %d: %s", words[0],
                  WEXITSTATUS(status), shown);
  else
    std::snprintf(error, error_size, "after-post `%s` ended by signal %d: %s", words[0],
                  WTERMSIG(status), shown);
  return false;
}

bool new_msgid(const Link& link, char* msgid, size_t msgid_size, char* error, size_t error_size) {
  unsigned serial = 0;
  if (!next_serial(link, serial, error, error_size)) return false;
  char address[32];
  format_address(link.address, address, sizeof address);
  std::snprintf(msgid, msgid_size, "%s %08x", address, serial);
  return true;
}
}  // namespace interbbs
