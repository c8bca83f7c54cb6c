// The headless frontend: no window, no sound card; the board runs on its virtual clock.
#include "pc/frontend.h"

namespace pc {

namespace {
bool Open(const MachineConfig&) {
  return true;
}
void Close() {}
bool NoPictures() {
  return false;
}
void Frame(const FrameView&) {}
void Show() {}
void Audio(const int16_t*, int) {}
int Poll() {
  return KeepRunning;
}
}  // namespace

const Frontend HeadlessFrontend = {"headless", false, false, Open,  Open, Close,
                                   NoPictures, Frame, Show,  Audio, Poll};

}  // namespace pc
