// The frontends that put the emulated PC on the host: one table of routines per frontend,
// chosen by name. This table is the only place of indirect calls in pc/.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

struct Frontend {
  const char* name;
  bool real_time;    // the clock follows the host's clock
  bool wants_audio;  // the music is rendered for it
  bool (*open)(const MachineConfig& config);
  void (*close)();
  // Called for each composed frame whose picture differs from the one before, 24-bit RGB;
  // scan lines first_line to last_line are the ones that changed.
  void (*frame)(const uint8_t* rgb, int width, int height, int first_line, int last_line);
  // Puts the latest frame on the screen now if it is not there yet (at the program's end).
  void (*show)();
  // 16-bit interleaved stereo at AudioRate, as the music plays.
  void (*audio)(const int16_t* samples, int frames);
  // Called once a frame: host events; returns false when the user closed the window.
  bool (*poll)();
};

// A key of the host's keyboard, as a frontend's poll sees it go down or up. Every frontend
// passes its keys through here: a release seen in the same poll as its press reaches the
// emulated keyboard two frames after the press, so a quick tap is never lost.
void HostKeyEvent(uint8_t scan, bool extended, bool down);

const Frontend* FindFrontend(const char* name);
// True when a display is there for the sdl frontend (DISPLAY or WAYLAND_DISPLAY set and SDL's
// video starts).
bool DisplayAvailable();

extern const Frontend HeadlessFrontend;
extern const Frontend SdlFrontend;

}  // namespace pc
