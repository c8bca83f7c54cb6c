// The table of frontends by name.
#include <cstring>

#include "pc/frontend.h"

namespace pc {

const Frontend* FindFrontend(const char* name) {
  const Frontend* all[] = {&HeadlessFrontend, &SdlFrontend};
  for (const Frontend* f : all)
    if (name && std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

}  // namespace pc
