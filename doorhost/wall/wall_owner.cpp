// The switch happens before the tool opens anything in the data directory, and whole: groups,
// then group, then user, each checked, so that a tool never goes on half switched. It is tried
// first with the effective ids alone, to see that the owner reaches the directory at all.

#include "doorhost/wall/wall_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wall_owner {

namespace {

// Whether the user of `uid`, with `group` and his groups, reaches `data_dir` by this path: tried
// with the effective ids alone, so that root can come back when a folder above is closed to him.
bool owner_reaches(const char* data_dir, uid_t uid, gid_t group, const passwd* user) {
  gid_t root_groups[NGROUPS_MAX];
  int root_group_count = getgroups(NGROUPS_MAX, root_groups);
  bool tried = (user != nullptr ? initgroups(user->pw_name, group) : setgroups(1, &group)) == 0 &&
               setegid(group) == 0 && seteuid(uid) == 0;
  bool reaches = tried && faccessat(AT_FDCWD, data_dir, R_OK | W_OK | X_OK, AT_EACCESS) == 0;
  if (seteuid(0) != 0 || setegid(0) != 0 ||
      setgroups(root_group_count > 0 ? root_group_count : 0, root_groups) != 0)
    std::abort();  // half switched: nothing may go on
  return reaches;
}

}  // namespace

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
  // A folder above closed to the owner (a dynamic user's /var/lib/private): root goes on, and
  // every file it makes there is given to the owner (dos_file::fit_to_dir).
  if (!owner_reaches(data_dir, info.st_uid, group, user)) return true;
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
