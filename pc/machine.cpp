// The board: power, the event loop that moves the one clock through the devices' events (frame
// latches and composition, timer ticks, keyboard bytes, the key script, taps held back), pacing
// against the host's clock for real-time frontends, the hooks and the read-only views.
#include "pc/machine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pc/busy_wait.h"
#include "pc/frontend.h"
#include "pc/host_sleep.h"
#include "pc/key_script.h"
#include "pc/keyboard.h"
#include "pc/machine_internal.h"
#include "pc/music.h"
#include "pc/pass_skip.h"
#include "pc/timer.h"
#include "pc/vga.h"

namespace pc {

bool PortWatched = false;

ClockRecord Clock;

namespace {

constexpr Ns EndTapInterval = 1 * NsPerSecond;  // headless: Esc again until the program ends
constexpr Ns GiveUpAfter = 120 * NsPerSecond;   // headless: emulated time after the script
// Between the frames' waits the pacing is looked at only this often, so that skipped waits and
// passes go on in long steps.
constexpr Ns PaceCheckEvery = 5 * NsPerMs;
// Each frame waits for its moment on the host's clock, so between two frames the clock runs
// free, up to a frame ahead; the board sleeps once a frame, and a frame is shown and the host's
// keys are read at its own time. The bound only matters if frames stop.
constexpr Ns PaceAhead = 20 * NsPerMs;    // how far the clock may run ahead of the host
constexpr Ns PaceBehind = 250 * NsPerMs;  // further behind, the clock skips ahead
constexpr const char* PromptText = "C:\\>relinfo";
// A key released at the instant of its press (both in one frontend poll, or a 0 ms hold) is
// released two frames later, so that a program sampling the latch once a frame still sees it.
constexpr Ns ShortestTap = 2 * vga::DotsPerFrame * NsPerSecond / vga::DotClockHz;
constexpr int HeldBackLimit = 32;  // key events waiting for their time
constexpr int KeyIds = 256;        // scan codes 0-127, plain and after E0h

struct KeyEventAt {
  Ns at;
  uint8_t scan;
  bool extended;
  bool down;
};

// The host's keys as the board passes them on: when each went down, and the events held back.
struct HostKeysRecord {
  bool down[KeyIds] = {};
  Ns pressed[KeyIds] = {};
  KeyEventAt held_back[HeldBackLimit] = {};
  int held_back_count = 0;
};

struct BoardRecord {
  const Frontend* frontend = &HeadlessFrontend;
  bool powered = false;
  bool running = false;
  void (*frame_hook)(const FrameInfo&, void*) = nullptr;
  void* frame_user = nullptr;
  void (*port_hook)(bool, uint16_t, uint8_t, void*) = nullptr;
  void* port_user = nullptr;
  void (*bios_hook)(const char*, void*) = nullptr;
  void* bios_user = nullptr;
  void (*audio_hook)(const int16_t*, int, void*) = nullptr;
  void* audio_user = nullptr;
  int script_next = 0;
  bool end_taps = false;
  Ns next_end_press = NoEvent;
  Ns next_end_release = NoEvent;
  Ns give_up = NoEvent;
  bool stop_requested = false;
  int stop_code = 0;
  bool cut = false;
  bool picture_valid = false;
  bool crc_valid = false;
  uint32_t picture_crc = 0;
  std::chrono::steady_clock::time_point pace_base{};
  Ns pace_offset = 0;  // emulated time at pace_base
  Ns last_pace = 0;
  bool in_frame_output = false;
  uint64_t frames_composed = 0;
  bool program_ended = false;  // the last run's program returned by itself
};
BoardRecord Board;
KeyScript Script;
HostKeysRecord HostKeys;

int KeyId(uint8_t scan, bool extended) {
  return (extended ? 128 : 0) | (scan & 0x7F);
}

void HoldBack(const KeyEventAt& event) {
  int i = HostKeys.held_back_count++;
  while (i > 0 && HostKeys.held_back[i - 1].at > event.at) {
    HostKeys.held_back[i] = HostKeys.held_back[i - 1];
    --i;
  }
  HostKeys.held_back[i] = event;
}

void ApplyKey(uint8_t scan, bool extended, bool down) {
  if (down)
    keyboard::Press(scan, extended);
  else
    keyboard::Release(scan, extended);
}

// One key event from the host (a frontend or the key script) at the current time. A release
// at the instant of its press (a tap seen whole in one frontend poll, a 0 ms hold) comes two
// frames later; events of a key that has some held back follow them, in order.
void HostKey(uint8_t scan, bool extended, bool down) {
  const int id = KeyId(scan, extended);
  const Ns now = Clock.now;
  Ns at = now;
  for (int i = 0; i < HostKeys.held_back_count; ++i)
    if (KeyId(HostKeys.held_back[i].scan, HostKeys.held_back[i].extended) == id)
      at = std::max(at, HostKeys.held_back[i].at);
  if (!down && HostKeys.down[id] && HostKeys.pressed[id] >= now)
    at = std::max(at, HostKeys.pressed[id] + ShortestTap);
  HostKeys.down[id] = down;
  if (down) HostKeys.pressed[id] = at;
  if (at == now || HostKeys.held_back_count == HeldBackLimit) {
    ApplyKey(scan, extended, down);
  } else {
    HoldBack(KeyEventAt{at, scan, extended, down});
  }
  EventsMoved();
}

Ns HeldBackNext() {
  return HostKeys.held_back_count > 0 ? HostKeys.held_back[0].at : NoEvent;
}

void RunHeldBackKey() {
  KeyEventAt e = HostKeys.held_back[0];
  --HostKeys.held_back_count;
  std::copy(HostKeys.held_back + 1, HostKeys.held_back + 1 + HostKeys.held_back_count,
            HostKeys.held_back);
  ApplyKey(e.scan, e.extended, e.down);
}

// Sleeps until the host's clock reaches the board's when the board is more than `ahead` in
// front of it.
void SleepWhenAhead(Ns ahead) {
  Board.last_pace = Clock.now;
  auto host = std::chrono::steady_clock::now();
  Ns real =
      Board.pace_offset +
      static_cast<Ns>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(host - Board.pace_base).count());
  if (Clock.now > real + ahead) {
    HostSleep(Clock.now - real);
  } else if (real > Clock.now + PaceBehind) {
    Board.pace_base = host;  // the host fell behind: carry on from here without a rush
    Board.pace_offset = Clock.now;
  }
}

void Pace() {
  if (!Board.frontend->real_time || Clock.now - Board.last_pace < PaceCheckEvery) return;
  SleepWhenAhead(PaceAhead);
}

void WaitForFrameTime() {
  if (Board.frontend->real_time) SleepWhenAhead(0);
}

void OnFrameComposed() {
  WaitForFrameTime();
  bool headless = Board.frontend == &HeadlessFrontend;
  bool want_picture = Board.frame_hook || (!headless && Board.frontend->wants_pictures());
  bool changed = false;
  FrameInfo info{vga::Vga.frame_number, vga::Vga.frame_began / NsPerUs, vga::Vga.shown_start,
                 vga::Vga.shown_preset, vga::Vga.shown_split,           0};
  if (want_picture) {
    changed = vga::ComposeFrame();
    if (!Board.picture_valid) {
      changed = true;
      vga::Vga.changed_first = 0;
      vga::Vga.changed_last = vga::FrameHeight - 1;
    }
    Board.picture_valid = true;
    bool want_crc = Board.frame_hook;
    if (want_crc && (changed || !Board.crc_valid)) {
      Board.picture_crc = vga::PictureCrc();
      Board.crc_valid = true;
    } else if (changed) {
      Board.crc_valid = false;
    }
    info.crc = Board.picture_crc;
  }
  ++Board.frames_composed;
  if (Board.frame_hook) Board.frame_hook(info, Board.frame_user);
  if (!headless) {
    FrameView view{&info,
                   TextWindow,
                   vga::Vga.dac,
                   vga::Vga.attribute_palette,
                   want_picture ? vga::Vga.picture : nullptr,
                   vga::Vga.picture_width,
                   vga::FrameHeight,
                   changed ? vga::Vga.changed_first : 0,
                   changed ? vga::Vga.changed_last : -1};
    Board.frontend->frame(view);
  }
  int stop = Board.frontend->poll();
  if (stop != KeepRunning && !Board.stop_requested) {
    Board.stop_requested = true;
    Board.stop_code = stop;
  }
}

// Busy waits are skipped unless a hook watches every port access. On a real-time board the skip
// still stops at every pacing check, so it sleeps up to the change it waits for and no further.
void AllowSkips() {
  PortWatched = Board.port_hook != nullptr;
  busy_wait::SetAllowed(!Board.port_hook);
  pass_skip::SetAllowed(!Board.port_hook && !Board.bios_hook);
  busy_wait::Break();
}

Ns ScriptNext() {
  if (Board.script_next < Script.count) return Script.events[Board.script_next].at;
  if (!Board.end_taps || !Board.running) return NoEvent;
  return std::min(Board.next_end_press, Board.next_end_release);
}

void RunScriptEvent(Ns now) {
  if (Board.script_next < Script.count) {
    const KeyEvent& e = Script.events[Board.script_next++];
    HostKey(e.scan, e.extended, e.down);
    if (Board.script_next == Script.count && Board.end_taps)
      Board.next_end_press = std::max(now, Script.end);
    return;
  }
  if (Board.next_end_release <= now) {
    HostKey(0x01, false, false);
    Board.next_end_release = NoEvent;
  } else {
    HostKey(0x01, false, true);
    Board.next_end_release = now + TapLength;
    Board.next_end_press = now + EndTapInterval;
  }
}

// The end of the quiet stretch after the event loop stopped short of `next`: the give-up check
// and the pacing must see the clock pass too.
Ns QuietUntil(Ns next) {
  Ns quiet = next;
  if (Board.give_up != NoEvent) quiet = std::min(quiet, Board.give_up + 1);
  if (Board.frontend->real_time) quiet = std::min(quiet, Board.last_pace + PaceCheckEvery);
  return quiet;
}

// After the program's end the display runs one more frame, the screen as the program left it
// (its last register writes are latched by then), and the frontend shows the frame before it
// and this one.
void ShowSettledScreen() {
  Board.frontend->show();
  const uint64_t composed = Board.frames_composed;
  while (Board.frames_composed == composed && !Board.stop_requested) RunUntil(vga::NextEvent());
  Board.frontend->show();
}

}  // namespace

void RunUntil(Ns target) {
  // Most calls are the steps of a busy wait with nothing due on the way.
  if (target < Clock.quiet_until) {
    Clock.now = std::max(Clock.now, target);
    return;
  }
  Ns next;
  for (;;) {
    Ns v = vga::NextEvent(), t = timer::NextEvent(), k = keyboard::NextEvent(), s = ScriptNext(),
       h = HeldBackNext();
    next = std::min({v, t, k, s, h});
    if (next > target || next == NoEvent) break;
    Clock.now = std::max(Clock.now, next);
    // The display's own events change nothing a pass of the key loop reads; the others do.
    if (next != v) pass_skip::Disturb();
    Pace();  // a long wait still shows its frames and plays its ticks in real time
    if (next == v) {
      if (vga::RunEvent(next) == vga::FrameEvent::FrameComposed) OnFrameComposed();
    } else if (next == t) {
      timer::RunEvent(next);
    } else if (next == k) {
      keyboard::RunEvent(next);
    } else if (next == h) {
      RunHeldBackKey();
    } else {
      RunScriptEvent(next);
    }
  }
  Clock.now = std::max(Clock.now, target);
  Pace();
  if (Board.running && Board.give_up != NoEvent && Clock.now > Board.give_up &&
      !Board.stop_requested) {
    std::fprintf(stderr,
                 "relinfo: the program did not end within %llu s of emulated time after the key "
                 "script; stopped\n",
                 static_cast<unsigned long long>(GiveUpAfter / NsPerSecond));
    Board.stop_requested = true;
    Board.stop_code = 3;
  }
  Clock.quiet_until = Board.stop_requested ? 0 : QuietUntil(next);
  if (Board.running && Board.stop_requested) {
    Board.running = false;
    throw MachineStop{Board.stop_code};
  }
}

void EventsMoved() {
  Clock.quiet_until = 0;
  pass_skip::Disturb();
}

void NotifyPort(bool is_out, uint16_t port, uint8_t value) {
  if (Board.port_hook) Board.port_hook(is_out, port, value, Board.port_user);
}

void NotifyBios(const char* service, bool repeats_harmlessly) {
  busy_wait::Break();
  if (!repeats_harmlessly) pass_skip::Disturb();
  if (Board.bios_hook) Board.bios_hook(service, Board.bios_user);
}

void AudioOut(const int16_t* samples, int frames) {
  if (Board.frontend->wants_audio) Board.frontend->audio(samples, frames);
  if (Board.audio_hook) Board.audio_hook(samples, frames, Board.audio_user);
}

bool PowerOn(const MachineConfig& config) {
  if (Board.powered) PowerOff();
  const Frontend* frontend = FindFrontend(config.frontend);
  if (!frontend) {
    std::fprintf(stderr, "relinfo: no frontend named \"%s\" (use %s)\n",
                 config.frontend ? config.frontend : "", FrontendNames());
    return false;
  }
  music::Emulator emulator;
  if (!music::FindEmulator(config.opl, &emulator)) {
    std::fprintf(stderr, "relinfo: no OPL emulator named \"%s\" (use %s)\n",
                 config.opl ? config.opl : "", music::EmulatorNames);
    return false;
  }
  char error[KeyScriptErrorSize];
  if (!ParseKeyScript(config.key_script, &Script, error, sizeof error)) {
    std::fprintf(stderr, "relinfo: %s\n", error);
    return false;
  }
  Clock = ClockRecord{};
  vga::Reset(config.cell_width);
  keyboard::Reset();
  timer::Reset();
  Console = ConsoleRecord{};
  if (!frontend->open(config)) return false;
  auto hooks = Board;
  Board = BoardRecord{};
  Board.frame_hook = hooks.frame_hook;
  Board.frame_user = hooks.frame_user;
  Board.port_hook = hooks.port_hook;
  Board.port_user = hooks.port_user;
  Board.bios_hook = hooks.bios_hook;
  Board.bios_user = hooks.bios_user;
  Board.audio_hook = hooks.audio_hook;
  Board.audio_user = hooks.audio_user;
  Board.frontend = frontend;
  Board.end_taps = frontend == &HeadlessFrontend;
  HostKeys = HostKeysRecord{};
  music::Reset((frontend->wants_audio && !config.mute) || Board.audio_hook, emulator);
  // The DOS prompt that has just started the program.
  for (int i = 0; PromptText[i]; ++i) TextWindow[i * 2] = static_cast<uint8_t>(PromptText[i]);
  vga::SetCursorPosition(1, 0);
  Board.powered = true;
  AllowSkips();
  Board.pace_base = std::chrono::steady_clock::now();
  RunUntil(0);
  return true;
}

void PowerOff() {
  if (!Board.powered) return;
  if (Board.program_ended) ShowSettledScreen();
  music::RenderUpTo(Clock.now);
  music::Shutdown();
  Board.frontend->close();
  Board = BoardRecord{};
  AllowSkips();
}

int RunProgram(int (*program)()) {
  busy_wait::Break();
  Board.running = true;
  Board.stop_requested = false;
  Board.program_ended = false;
  EventsMoved();
  if (Board.end_taps) {
    // Headless: once the script is over, Esc is tapped every second until the program ends.
    Board.give_up = std::max(Clock.now, Script.end) + GiveUpAfter;
    if (Board.script_next == Script.count && Board.next_end_press == NoEvent)
      Board.next_end_press = std::max(Clock.now, Script.end);
  }
  int code;
  Board.cut = false;
  try {
    code = program();
  } catch (const MachineStop& stop) {
    code = stop.exit_code;
    Board.cut = true;
  }
  Board.program_ended = !Board.cut;
  Board.running = false;
  Board.give_up = NoEvent;
  music::RenderUpTo(Clock.now);
  return code;
}

bool RunWasCut() {
  return Board.cut;
}

void StopProgram(int code) {
  if (Board.stop_requested) return;
  Board.stop_requested = true;
  Board.stop_code = code;
  EventsMoved();
}

uint64_t NowMicros() {
  return Clock.now / NsPerUs;
}
void AdvanceMicros(uint64_t us) {
  busy_wait::Break();
  RunUntil(Clock.now + us * NsPerUs);
}

void SetFrameHook(void (*hook)(const FrameInfo&, void*), void* user) {
  Board.frame_hook = hook;
  Board.frame_user = user;
}
void SetPortHook(void (*hook)(bool, uint16_t, uint8_t, void*), void* user) {
  Board.port_hook = hook;
  Board.port_user = user;
  AllowSkips();
}
void SetAudioHook(void (*hook)(const int16_t*, int, void*), void* user) {
  Board.audio_hook = hook;
  Board.audio_user = user;
}
void SetBiosHook(void (*hook)(const char*, void*), void* user) {
  Board.bios_hook = hook;
  Board.bios_user = user;
  AllowSkips();
}

void KeyDown(uint8_t scan, bool extended) {
  keyboard::Press(scan, extended);
  EventsMoved();
}
void KeyUp(uint8_t scan, bool extended) {
  keyboard::Release(scan, extended);
  EventsMoved();
}

void HostKeyEvent(uint8_t scan, bool extended, bool down) {
  HostKey(scan, extended, down);
}

const uint8_t* DacView() {
  return vga::Vga.dac;
}
const uint8_t* FontPlaneView() {
  return vga::Vga.font;
}
const uint8_t* TextView() {
  return TextWindow;
}
CursorView Cursor() {
  return CursorView{vga::Vga.cursor_row, vga::Vga.cursor_column, vga::Vga.bios_cursor_shape,
                    (vga::Vga.crtc[vga::CrtcCursorStart] & 0x20) == 0};
}
uint8_t CrtcRegister(uint8_t index) {
  return index < vga::CrtcRegisters ? vga::Vga.crtc[index] : 0xFF;
}
uint8_t KeyboardLatch() {
  return keyboard::Keyboard.latch;
}
int TypeAheadCount() {
  return keyboard::TypeAheadCount();
}
uint64_t TimerTicks() {
  return timer::Timer.ticks;
}
uint8_t ConsoleColour() {
  return Console.colour;
}
uint64_t FrameNumber() {
  return vga::Vga.frame_number;
}

const uint8_t* Picture(int* width, int* height) {
  if (!Board.picture_valid) {
    vga::ComposeFrame();
    Board.picture_valid = true;
    Board.crc_valid = false;
  }
  *width = vga::Vga.picture_width;
  *height = vga::FrameHeight;
  return vga::Vga.picture;
}

uint32_t PictureCrc() {
  int w, h;
  Picture(&w, &h);
  if (!Board.crc_valid) {
    Board.picture_crc = vga::PictureCrc();
    Board.crc_valid = true;
  }
  return Board.picture_crc;
}

}  // namespace pc
