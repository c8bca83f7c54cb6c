// Control of the emulated PC for relinfo's main and for tests (never for the viewer): power,
// running the DOS program, the clock, hooks that watch the machine, keys, and read-only views.
#pragma once

#include <cstdint>

namespace pc {

struct MachineConfig {
  const char* frontend = "headless";  // "headless", "sdl" or "term"
  const char* key_script = nullptr;   // key script text (see --keys); headless: ends by tapping Esc
  int scale = 0;
  bool fullscreen = false;
  bool mute = false;
  int cell_width = 9;  // 9-dot cells as on a VGA, or 8
  // The term frontend.
  const char* charset = "utf8";    // "utf8": code page 437 as Unicode; "cp437": the bytes
  const char* colours = nullptr;   // "truecolor", "palette", "ansi16"; nullptr: from the terminal
  const char* graphics = "cells";  // "cells", "sixel", or "auto": sixel where the terminal has it
};

// Resets every device; the screen shows a DOS prompt that has just started relinfo. Returns
// false (with a message on stderr) when the frontend cannot be opened.
bool PowerOn(const MachineConfig& config);
// Renders the last of the music and closes the frontend. After a program that ended by itself
// the display first runs one more frame, the settled screen, which is logged and shown.
void PowerOff();
// Ends the running program at the next event, as a cut run with exit code `code` (an output
// that could not be written stops the run this way).
void StopProgram(int code);
// Runs the DOS program on the machine and gives its exit code. A closed window ends the
// program at once (exit code 0); a headless run that never ends is stopped with code 3.
int RunProgram(int (*program)());
bool RunWasCut();                 // the last run was ended by the machine, not by the program
uint64_t NowMicros();             // the emulated clock
void AdvanceMicros(uint64_t us);  // lets time pass (tests), running every event on the way

struct FrameInfo {
  uint64_t number;
  uint64_t t_us;
  uint16_t start;
  uint8_t preset;
  uint16_t split;
  uint32_t crc;
};
// Hooks are kept across PowerOn. With a frame hook set every frame is composed and checksummed.
void SetFrameHook(void (*hook)(const FrameInfo& frame, void* user), void* user);
// The music as heard, 16-bit interleaved stereo at AudioRate; with a hook set at PowerOn the
// music is rendered even when the frontend plays none.
void SetAudioHook(void (*hook)(const int16_t* samples, int frames, void* user), void* user);
void SetPortHook(void (*hook)(bool is_out, uint16_t port, uint8_t value, void* user), void* user);
// Services: "set_mode", "cursor_shape", "get_cursor_shape", "cursor_position",
// "dac_write_block", "dac_read_block", "load_font", "flush_keyboard", "delay", "set_text_mode",
// "clear_page", "place_cursor", "text_colour".
void SetBiosHook(void (*hook)(const char* service, void* user), void* user);
void KeyDown(uint8_t scan, bool extended);  // at the current clock time
void KeyUp(uint8_t scan, bool extended);

// Read-only views for tests and for the end of a run.
const uint8_t* DacView();        // 768 bytes
const uint8_t* FontPlaneView();  // character generator plane 2, 256 glyphs x 32 bytes, block 0
const uint8_t* TextView();       // 32,768 bytes
struct CursorView {
  uint8_t row, column;  // BIOS position, 0-based
  uint16_t shape;       // as the BIOS holds it
  bool visible;
};
CursorView Cursor();
uint8_t CrtcRegister(uint8_t index);
uint8_t KeyboardLatch();
int TypeAheadCount();
uint64_t TimerTicks();
uint8_t ConsoleColour();
uint64_t FrameNumber();  // frames begun so far
// The latest composed frame (24-bit RGB rows, top first), composing it now if no frame was
// composed yet since power-on. Width 720 (9-dot cells) or 640; height 400.
const uint8_t* Picture(int* width, int* height);
uint32_t PictureCrc();

}  // namespace pc
