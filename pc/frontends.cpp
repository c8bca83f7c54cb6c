// The table of frontends by name: headless, the window and the terminal on a host; headless
// and the page's canvas in a WebAssembly build.
#include <cstdio>
#include <cstring>

#include "pc/frontend.h"

namespace pc {

namespace {
#ifdef __EMSCRIPTEN__
const Frontend* const All[] = {&HeadlessFrontend, &CanvasFrontend};
constexpr const char* Names = "canvas or headless";
#else
const Frontend* const All[] = {&HeadlessFrontend, &SdlFrontend, &TermFrontend};
constexpr const char* Names = "sdl, term or headless";
#endif
}  // namespace

#ifdef __EMSCRIPTEN__
bool DisplayAvailable() {
  return false;
}
#endif

const char* FrontendNames() {
  return Names;
}

const Frontend* FindFrontend(const char* name) {
  for (const Frontend* f : All)
    if (name && std::strcmp(f->name, name) == 0) return f;
  return nullptr;
}

bool CheckFrontend(const MachineConfig& config) {
  const Frontend* frontend = FindFrontend(config.frontend);
  if (!frontend) {
    std::fprintf(stderr, "relinfo: no frontend named \"%s\" (use %s)\n",
                 config.frontend ? config.frontend : "", Names);
    return false;
  }
  return frontend->check(config);
}

}  // namespace pc
