// The page's frontend (WebAssembly builds): each composed picture goes onto the page's canvas as
// RGBA rows (only the rows that changed), the music to the page's AudioWorklet, and the keys the
// page queued come in once a frame. The page (relinfo/web/relinfo-page.js) owns the canvas, the
// audio and the key events; it is reached through Module.relinfoPage. The board paces itself
// by the page's clock as the window does, and waits by giving the page its event loop back
// (host_sleep_browser.cpp).
#include <emscripten.h>

#include <cstring>

#include "pc/frontend.h"
#include "pc/vga.h"

namespace pc {

namespace {

// The page's side, called from here: the picture, the music, the keys, whether it is seen.
EM_JS(void, PageOpen, (int width, int height), { Module["relinfoPage"].open(width, height); });
EM_JS(void, PageRows, (const uint8_t* rgba, int width, int first, int last),
      { Module["relinfoPage"].rows(rgba, width, first, last); });
EM_JS(void, PageFrame, (double number, int start, int preset, int split),
      { Module["relinfoPage"].frame(number, start, preset, split); });
EM_JS(void, PageAudio, (const int16_t* samples, int frames),
      { Module["relinfoPage"].audio(samples, frames); });
// -1 when no key waits; else the scan code, 256 when it follows E0h, 512 when it goes down.
EM_JS(int, PageNextKey, (), { return Module["relinfoPage"].nextKey(); });
EM_JS(int, PageVisible, (), { return Module["relinfoPage"].visible() ? 1 : 0; });
EM_JS(void, PageClose, (), { Module["relinfoPage"].close(); });

constexpr int KeyExtended = 256, KeyDown = 512;

struct CanvasRecord {
  uint8_t rgba[vga::MaxFrameWidth * vga::FrameHeight * 4] = {};
  int width = 0;
};
CanvasRecord Canvas;

bool Check(const MachineConfig&) {
  return true;
}

bool Open(const MachineConfig&) {
  Canvas.width = 0;
  return true;
}

void Close() {
  PageClose();
}

bool WantsPictures() {
  return PageVisible() != 0;
}

void Frame(const FrameView& view) {
  PageFrame(static_cast<double>(view.info->number), view.info->start, view.info->preset,
            view.info->split);
  if (!view.rgb) return;
  int first = view.first_line, last = view.last_line;
  if (view.width != Canvas.width) {
    Canvas.width = view.width;
    std::memset(Canvas.rgba, 0xFF, sizeof Canvas.rgba);  // opaque; the colours follow
    PageOpen(view.width, view.height);
    first = 0;
    last = view.height - 1;
  }
  if (last < first) return;
  for (int y = first; y <= last; ++y) {
    const uint8_t* in = view.rgb + static_cast<size_t>(y) * view.width * 3;
    uint8_t* out = Canvas.rgba + static_cast<size_t>(y) * view.width * 4;
    for (int x = 0; x < view.width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
  PageRows(Canvas.rgba, view.width, first, last);
}

void Show() {}

void Audio(const int16_t* samples, int frames) {
  PageAudio(samples, frames);
}

int Poll() {
  for (int key = PageNextKey(); key >= 0; key = PageNextKey())
    HostKeyEvent(static_cast<uint8_t>(key & 0xFF), (key & KeyExtended) != 0, (key & KeyDown) != 0);
  return KeepRunning;
}

}  // namespace

const Frontend CanvasFrontend = {"canvas",      true,  true, Check, Open, Close,
                                 WantsPictures, Frame, Show, Audio, Poll};

}  // namespace pc
