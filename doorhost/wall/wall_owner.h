// The wall's files stay the service's: a sysop's tool (`doorhost wall`, `check`, `interbbs
// import`) that root runs on a data directory another user owns acts as that user, with the
// directory's group, so that no file in it changes owner or mode.
#pragma once

#include <cstddef>

namespace wall_owner {

// Becomes the owner of `data_dir` when this process is root and the directory belongs to
// another user: that user's groups, the directory's group as the process's own, then the user.
// Nothing happens for a directory root owns, a missing one, or a process that is not root;
// when a folder above it is closed to the owner, root goes on as itself, and what it makes
// there is given to the owner. False with a message that names the owner and how to run
// `command` as him.
bool act_as_owner(const char* data_dir, const char* command, char* error, size_t error_size);

}  // namespace wall_owner
