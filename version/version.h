// The edition's version as --version prints it: the number of the build, and the commit when it
// was built from a git clone ("1.0.0 (git 784483f1c2ab)"). Generated at build time.
#pragma once

namespace zvk_version {

extern const char text[];

}  // namespace zvk_version
