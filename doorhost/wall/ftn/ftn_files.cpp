// The FTN files opened without ever blocking: every reader and writer of an area, a base, the
// outbound and the queue takes only a regular file, opened with O_NONBLOCK and O_NOFOLLOW, so a
// FIFO, a device or a link put in a file's place is a refusal that names it, never a hang.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

const char* not_regular(mode_t mode) {
  if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISDIR(mode)) return "it is a directory, not a regular file";
  if (S_ISLNK(mode)) return "it is a symbolic link, which is not followed here";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

}  // namespace

int open_regular(const char* path, int flags, const char*& why) {
  // Looked at before the open, so that no device is ever opened; the open itself follows no
  // link and the handle is looked at again, in case the name changed in between.
  struct stat info {};
  if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode)) {
    why = not_regular(info.st_mode);
    errno = EINVAL;
    return -1;
  }
  int fd = open(path, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = errno == ELOOP ? not_regular(S_IFLNK) : std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = not_regular(info.st_mode);
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool read_at(int fd, char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t got = pread(fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = ENODATA;  // the file ends early: no stale cause for the caller's message
    if (got <= 0) return false;
    data += got, size -= static_cast<size_t>(got), offset += got;
  }
  return true;
}

bool write_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t put = pwrite(fd, data, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    data += put, size -= static_cast<size_t>(put), offset += put;
  }
  return true;
}

off_t file_size(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

}  // namespace interbbs
