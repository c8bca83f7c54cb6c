// The board's wait in a browser page: the page gets its event loop back for that long
// (Asyncify unwinds the program and rewinds it afterwards), so the page stays alive and the
// board wakes when the page's timer fires.
#include <emscripten.h>

#include "pc/host_sleep.h"

namespace pc {

void HostSleep(Ns duration) {
  emscripten_sleep(static_cast<unsigned>((duration + NsPerMs - 1) / NsPerMs));
}

}  // namespace pc
