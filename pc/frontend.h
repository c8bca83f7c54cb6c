// The frontends that put the emulated PC on the host: one table of routines per frontend,
// chosen by name. This table is the only place of indirect calls in pc/.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

// One composed frame as a frontend sees it: what the display showed and, when the frontend
// wants pictures, the picture.
struct FrameView {
  const FrameInfo* info;             // number, time, and the start, preset and split it showed
  const uint8_t* text;               // the text memory, TextCells * 2 bytes
  const uint8_t* dac;                // 768 bytes, 6-bit components
  const uint8_t* attribute_palette;  // 16 entries: attribute colour to DAC entry
  const uint8_t* rgb;                // 24-bit picture, top row first; nullptr when not composed
  int width, height;                 // of the picture
  int first_line, last_line;         // its changed scan lines; none when last_line < first_line
};

constexpr int KeepRunning = -1;

struct Frontend {
  const char* name;
  bool real_time;    // the clock follows the host's clock
  bool wants_audio;  // the music is rendered for it
  // Checks, before anything is opened or touched, that the frontend can run; false with a
  // message on stderr.
  bool (*check)(const MachineConfig& config);
  bool (*open)(const MachineConfig& config);
  void (*close)();
  bool (*wants_pictures)();  // asked each frame: compose the picture for it
  // Called for each composed frame (not for the headless frontend).
  void (*frame)(const FrameView& view);
  // Puts the latest frame on the screen now if it is not there yet (at the program's end).
  void (*show)();
  // 16-bit interleaved stereo at AudioRate, as the music plays.
  void (*audio)(const int16_t* samples, int frames);
  // Called once a frame: host events. KeepRunning, or the exit code that the program is stopped
  // with at once (the window closed: 0).
  int (*poll)();
};

// A key of the host's keyboard, as a frontend's poll sees it go down or up. Every frontend
// passes its keys through here: a release seen in the same poll as its press reaches the
// emulated keyboard two frames after the press, so a quick tap is never lost.
void HostKeyEvent(uint8_t scan, bool extended, bool down);

const Frontend* FindFrontend(const char* name);
const char* FrontendNames();  // the names this build has, for messages: "sdl, term or headless"
// The frontend's check (see Frontend::check); false for an unknown name.
bool CheckFrontend(const MachineConfig& config);
// True when a display is there for the sdl frontend (DISPLAY or WAYLAND_DISPLAY set and SDL's
// video starts); never in a WebAssembly build.
bool DisplayAvailable();

extern const Frontend HeadlessFrontend;
extern const Frontend SdlFrontend;
extern const Frontend TermFrontend;
extern const Frontend CanvasFrontend;  // WebAssembly builds only (frontend_canvas.cpp)

}  // namespace pc
