// The headless frontend: no window, no sound card; the board runs on its virtual clock.
#include "pc/frontend.h"

namespace pc {

namespace {
bool Open(const MachineConfig&) {
  return true;
}
void Close() {}
void Frame(const uint8_t*, int, int, int, int) {}
void Show() {}
void Audio(const int16_t*, int) {}
bool Poll() {
  return true;
}
}  // namespace

const Frontend HeadlessFrontend = {"headless", false, false, Open, Close, Frame, Show, Audio, Poll};

}  // namespace pc
