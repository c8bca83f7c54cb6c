// Keyboard access at hardware level plus the DOS type-ahead flush.

#include "viewer/keyboard.h"

#include "pc/pc.h"
#include "viewer/poll_sites.h"

namespace viewer {

uint8_t ReadScanCode() {
  return pc::InPort(KeyboardDataPort, ScanCodeRead);
}

void ResetKeyboard() {
  pc::OutPort(KeyboardDataPort, KeyboardResetCommand);
}

void FlushKeyboard() {
  pc::DosFlushKeyboard(DosNoInputFunction);
}

}  // namespace viewer
