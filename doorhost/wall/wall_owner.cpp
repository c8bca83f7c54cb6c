// The switch happens before the tool opens anything in the data directory, and whole: groups,
// then group, then user, each checked, so that a tool never goes on half switched.

#include "doorhost/wall/wall_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace wall_owner {

bool act_as_owner(const char* data_dir, const char* command, char* error, size_t error_size) {
  struct stat info {};
  if (geteuid() != 0 || stat(data_dir, &info) != 0 || info.st_uid == 0) return true;
  const passwd* user = getpwuid(info.st_uid);
  char name[64];
  if (user != nullptr) {
    std::snprintf(name, sizeof name, "%s", user->pw_name);
  } else {
    std::snprintf(name, sizeof name, "#%ld", static_cast<long>(info.st_uid));
  }
  gid_t group = info.st_gid;
  bool switched = (user != nullptr ? initgroups(name, group) : setgroups(1, &group)) == 0 &&
                  setgid(group) == 0 && setuid(info.st_uid) == 0;
  if (switched && getuid() == info.st_uid && geteuid() == info.st_uid) return true;
  std::snprintf(error, error_size,
                "the data directory %s belongs to %s, and root runs `doorhost %s` on it as that "
                "user, so that its files stay his; that failed (%s): run it as the owner "
                "instead, sudo -u '%s' doorhost %s ...",
                data_dir, name, command, std::strerror(errno), name, command);
  return false;
}

}  // namespace wall_owner
