// relinfo's program in the page (WebAssembly): the page calls relinfo_run once the visitor has
// started the show; the run goes on the canvas frontend, the frame checksums go to the page when
// it asks for them (its test option), and the closing screen stays on the canvas at the end.
#include <emscripten.h>

#include <cstdio>

#include "pc/frontend.h"
#include "pc/machine.h"
#include "viewer/viewer_main.h"

namespace {

EM_JS(void, PageFrameChecksum, (double number, double t_us, int crc),
      { Module["relinfoPage"].checksum(number, t_us, crc >>> 0); });

void OnFrame(const pc::FrameInfo& frame, void*) {
  PageFrameChecksum(static_cast<double>(frame.number), static_cast<double>(frame.t_us),
                    static_cast<int>(frame.crc));
}

}  // namespace

// Runs the show: `keys` a key script (empty: none, the visitor's keys only), `opl` the OPL
// emulator's name, `mute` no music, `checksums` each frame's checksum handed to the page.
// Gives the program's exit code; 2 when the machine cannot start.
extern "C" EMSCRIPTEN_KEEPALIVE int relinfo_run(const char* keys, const char* opl, int mute,
                                                int checksums) {
  pc::MachineConfig config;
  config.frontend = "canvas";
  config.key_script = keys && *keys ? keys : nullptr;
  config.opl = opl;
  config.mute = mute != 0;
  if (!pc::CheckFrontend(config)) return 2;
  pc::SetFrameHook(checksums ? OnFrame : nullptr, nullptr);
  if (!pc::PowerOn(config)) return 2;
  const int code = pc::RunProgram(ViewerMain);
  pc::PowerOff();
  return code;
}
