// DOS text-mode files: "r" turns CR LF into LF, "w" turns LF into CR LF and writes into a
// temporary file beside the target that is flushed to disk and renamed over the target at close.
// A "w" handle that fails, or that is still open when the visit ends, leaves the target untouched.

#include "doorhost/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorhost/host_ops.h"

namespace dos_file {
namespace {

constexpr size_t format_limit = 4096;  // longest text one fprintf_op call writes
constexpr size_t failure_limit = path_limit + 256;

enum class Mode { closed, read, write };

struct DosFile {
  Mode mode = Mode::closed;
  FILE* stream = nullptr;  // "r"
  int fd = -1;             // "w": the temporary file
  bool at_end = false;     // "r": a read met the end
  bool failed = false;     // "w": a write failed; the target is kept
  int error = 0;           // "w": errno of that failure
  char target[path_limit] = {};
  char temp[path_limit] = {};
};

struct FileTable {
  DosFile files[open_file_limit];
  unsigned temp_counter = 0;
  char failure[failure_limit] = {};
};

FileTable table;

DosFile* as_file(void* handle) {
  for (DosFile& file : table.files) {
    if (&file == handle && file.mode != Mode::closed) return &file;
  }
  return nullptr;
}

DosFile* free_file() {
  for (DosFile& file : table.files) {
    if (file.mode == Mode::closed) return &file;
  }
  return nullptr;
}

// The door's path with every backslash turned into this system's separator.
bool host_path(const char* dos_path, char* out) {
  size_t length = std::strlen(dos_path);
  if (length == 0 || length >= path_limit) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = dos_path[i] == '\\' ? '/' : dos_path[i];
  return true;
}

void set_failure(const DosFile& file, const char* reason) {
  std::snprintf(table.failure, sizeof table.failure, "could not save %s (kept as it was): %s",
                file.target, reason);
}

bool write_all(int fd, const char* bytes, size_t length, int& error) {
  while (length > 0) {
    ssize_t done = write(fd, bytes, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    bytes += done;
    length -= static_cast<size_t>(done);
  }
  return true;
}

void sync_directory_of(const char* path) {
  char dir[path_limit];
  std::snprintf(dir, sizeof dir, "%s", path);
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) {
    std::snprintf(dir, sizeof dir, ".");
  } else if (slash == dir) {
    dir[1] = '\0';
  } else {
    *slash = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void* open_read(DosFile& file) {
  file.stream = std::fopen(file.target, "rb");
  if (file.stream == nullptr) return nullptr;
  file.mode = Mode::read;
  return &file;
}

void* open_write(DosFile& file) {
  // Write through a link to the file it names, so that the link itself survives the rename.
  struct stat info {};
  if (lstat(file.target, &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(file.target, resolved) == nullptr) return nullptr;
    std::snprintf(file.target, sizeof file.target, "%s", resolved);
  }
  bool exists = stat(file.target, &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int length = std::snprintf(file.temp, sizeof file.temp, "%s.%ld-%u.tmp", file.target,
                               static_cast<long>(getpid()), ++table.temp_counter);
    if (length < 0 || static_cast<size_t>(length) >= sizeof file.temp) return nullptr;
    file.fd = open(file.temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file.fd >= 0 || errno != EEXIST) break;
  }
  if (file.fd < 0) return nullptr;
  if (exists) fchmod(file.fd, info.st_mode & 07777);
  file.mode = Mode::write;
  return &file;
}

void discard(DosFile& file) {
  if (file.fd >= 0) close(file.fd);
  unlink(file.temp);
  file = DosFile{};
}

// Flushes the temporary file to disk and puts it in the target's place; on any failure the
// temporary file goes and the target stays as it was.
void commit(DosFile& file) {
  if (!file.failed && fsync(file.fd) != 0) file.failed = true, file.error = errno;
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0 && !file.failed) file.failed = true, file.error = errno;
  if (!file.failed && rename(file.temp, file.target) != 0) file.failed = true, file.error = errno;
  if (file.failed) {
    set_failure(file, std::strerror(file.error));
    unlink(file.temp);
  } else {
    sync_directory_of(file.target);
  }
  file = DosFile{};
}

}  // namespace

const char* write_failure() {
  return table.failure;
}

void reset() {
  host_ops::end_visit();
  table = FileTable{};
}

void discard_writes_on_signal() {
  for (DosFile& file : table.files) {
    if (file.mode == Mode::write) unlink(file.temp);
  }
}

}  // namespace dos_file

namespace host_ops {

using namespace dos_file;

void* fopen_op(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  bool reading = std::strcmp(mode, "r") == 0;
  if (!reading && std::strcmp(mode, "w") != 0) return nullptr;
  DosFile* file = free_file();
  if (file == nullptr) return nullptr;
  *file = DosFile{};
  if (!host_path(path, file->target)) return nullptr;
  return reading ? open_read(*file) : open_write(*file);
}

void fclose_op(void* handle) {
  DosFile* file = as_file(handle);
  if (file == nullptr) return;
  if (file->mode == Mode::read) {
    std::fclose(file->stream);
    *file = DosFile{};
  } else {
    commit(*file);
  }
}

int16_t fgetc_op(void* handle) {
  DosFile* file = as_file(handle);
  if (file == nullptr || file->mode != Mode::read) return -1;
  int c = std::getc(file->stream);
  if (c == '\r') {
    int next = std::getc(file->stream);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file->stream);
  }
  if (c == EOF) {
    file->at_end = true;
    return -1;
  }
  return static_cast<int16_t>(c);
}

int16_t feof_op(void* handle) {
  DosFile* file = as_file(handle);
  if (file == nullptr) return 1;
  return file->at_end ? 1 : 0;
}

int16_t fprintf_op(void* handle, const char* format, ...) {
  DosFile* file = as_file(handle);
  if (file == nullptr || file->mode != Mode::write) return -1;
  char text[format_limit];
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) {
    // A cut line would be a torn wall; refuse the whole file instead.
    file->failed = true;
    file->error = EOVERFLOW;
    return -1;
  }
  char dos_text[2 * format_limit];
  size_t out = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\n') dos_text[out++] = '\r';
    dos_text[out++] = text[i];
  }
  if (!file->failed && !write_all(file->fd, dos_text, out, file->error)) file->failed = true;
  return file->failed ? -1 : static_cast<int16_t>(length);
}

void end_visit() {
  for (DosFile& file : table.files) {
    if (file.mode == Mode::read) {
      std::fclose(file.stream);
      file = DosFile{};
    } else if (file.mode == Mode::write) {
      set_failure(file, "the door did not close it");
      discard(file);
    }
  }
}

}  // namespace host_ops
