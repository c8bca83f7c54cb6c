// poll-based reads and writes; sockets use MSG_DONTWAIT so that a slow caller is waited for in
// slices (interrupting signals end a slice) instead of inside one blocking call.

#include "doorhost/channels/fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "doorhost/channels/ending.h"
#include "doorhost/host/monotonic.h"

namespace fd_io {
namespace {

constexpr int write_slice_ms = 250;

using monotonic::now_ms;

}  // namespace

bool send_all(int fd, const char* bytes, size_t length) {
  long long last_progress = now_ms();
  while (length > 0) {
    ssize_t done = send(fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (done > 0) {
      bytes += done;
      length -= static_cast<size_t>(done);
      last_progress = now_ms();
      continue;
    }
    if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (ending::requested() != 0) return false;
    if (now_ms() - last_progress > stall_limit_ms) return false;
    pollfd waiting{fd, POLLOUT, 0};
    poll(&waiting, 1, write_slice_ms);
  }
  return true;
}

bool is_socket(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool carries_bytes(int fd) {
  struct stat info {
  }, null_device{};
  if (fstat(fd, &info) != 0) return false;
  bool is_null = S_ISCHR(info.st_mode) && stat("/dev/null", &null_device) == 0 &&
                 S_ISCHR(null_device.st_mode) && info.st_rdev == null_device.st_rdev;
  return !is_null;
}

int read_some(int fd, char* out, size_t size, int timeout_ms) {
  // An ending signal makes the wake pipe readable, so a wait without a limit still ends for it.
  pollfd waiting[2] = {{fd, POLLIN, 0}, {ending::wake_fd(), POLLIN, 0}};
  int ready = poll(waiting, waiting[1].fd >= 0 ? 2 : 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (waiting[1].fd >= 0 && waiting[1].revents != 0) ending::take_wake();
  if (waiting[0].revents == 0) return 0;
  if ((waiting[0].revents & POLLIN) == 0) return -1;  // hung up or an error, nothing left to read
  ssize_t got = read(fd, out, size);
  if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return got == 0 ? -1 : static_cast<int>(got);
}

bool write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t done = write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR && ending::requested() == 0) continue;
      if (errno == EAGAIN) {
        pollfd waiting{fd, POLLOUT, 0};
        poll(&waiting, 1, write_slice_ms);
        continue;
      }
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace fd_io
