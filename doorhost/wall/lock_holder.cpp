// The holder of a lock from /proc/locks: each line names the kind of lock, its mode, the
// holder's PID and the file as major:minor:inode; lines of waiters ("->") are skipped.

#include "doorhost/wall/lock_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace lock_holder {
namespace {

constexpr const char* locks_list = "/proc/locks";
constexpr size_t line_limit = 256;
constexpr size_t name_limit = 64;

}  // namespace

pid_t holder(const char* path) {
  struct stat info {};
  if (stat(path, &info) != 0) return 0;
  FILE* list = std::fopen(locks_list, "re");
  if (list == nullptr) return 0;
  pid_t reader = 0;
  pid_t writer = 0;
  char line[line_limit];
  while (writer == 0 && std::fgets(line, sizeof line, list) != nullptr) {
    char kind[16], advice[16], mode[16];
    long pid = 0;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, advice, mode, &pid,
                    &major_number, &minor_number, &inode) != 7)
      continue;
    bool same_file = inode == static_cast<unsigned long long>(info.st_ino) &&
                     major_number == major(info.st_dev) && minor_number == minor(info.st_dev);
    if (!same_file || pid <= 0 || pid == getpid()) continue;
    if (std::strcmp(mode, "WRITE") == 0) {
      writer = static_cast<pid_t>(pid);
    } else if (reader == 0) {
      reader = static_cast<pid_t>(pid);
    }
  }
  std::fclose(list);
  return writer != 0 ? writer : reader;
}

void describe(pid_t pid, char* out, size_t out_size) {
  if (out_size == 0) return;
  out[0] = '\0';
  if (pid <= 0) return;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
  char name[name_limit] = {};
  if (FILE* comm = std::fopen(path, "re")) {
    if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
    std::fclose(comm);
  }
  name[std::strcspn(name, "\n")] = '\0';
  if (name[0] != '\0') {
    std::snprintf(out, out_size, "PID %ld, %s", static_cast<long>(pid), name);
  } else {
    std::snprintf(out, out_size, "PID %ld", static_cast<long>(pid));
  }
}

}  // namespace lock_holder
