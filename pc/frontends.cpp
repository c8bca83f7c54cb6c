// The table of frontends by name.
#include <cstdio>
#include <cstring>

#include "pc/frontend.h"

namespace pc {

const Frontend* FindFrontend(const char* name) {
  const Frontend* all[] = {&HeadlessFrontend, &SdlFrontend, &TermFrontend};
  for (const Frontend* f : all)
    if (name && std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

bool CheckFrontend(const MachineConfig& config) {
  const Frontend* frontend = FindFrontend(config.frontend);
  if (!frontend) {
    std::fprintf(stderr, "relinfo: no frontend named \"%s\" (use sdl, term or headless)\n",
                 config.frontend ? config.frontend : "");
    return false;
  }
  return frontend->check(config);
}

}  // namespace pc
