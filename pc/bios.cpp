// The services the DOS program calls: port I/O dispatch, the text window, the video BIOS
// (mode set, cursor, DAC blocks, font upload), the DOS keyboard flush and the run-time's
// console routines.
#include <algorithm>
#include <cstring>

#include "pc/busy_wait.h"
#include "pc/keyboard.h"
#include "pc/machine_internal.h"
#include "pc/music.h"
#include "pc/pass_skip.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace pc {

ConsoleRecord Console;

namespace {

// Every read: the port's answer, the hook, then the read's time or the busy wait it makes.
[[gnu::noinline]] uint8_t ReadPort(uint16_t port, ReadSite site) {
  uint8_t value;
  if (port == vga::InputStatusPort) {
    value = vga::ReadStatus();
    pass_skip::StatusRead(Now(), value);
  } else if (port == keyboard::DataPort) {
    value = keyboard::In();
  } else {
    value = vga::In(port);
    if (PortWatched) NotifyPort(false, port, value);
    busy_wait::Break();
    pass_skip::Disturb();
    return value;
  }
  if (PortWatched) NotifyPort(false, port, value);
  // A poll of the status or keyboard port takes a microsecond on every frontend, so a busy
  // wait sees each change of the status bits within a microsecond of it, in a window as in a
  // headless run. A busy wait is skipped to the read whose answer can differ (busy_wait.h); a
  // real-time board sleeps on the way whenever its clock runs ahead of the host's.
  busy_wait::AfterPoll(port, value, site);
  return value;
}

// A status read that the short path of InPort leaves: a new stretch of the bits, or the busy
// wait that a second same answer makes (skipping on, nothing due within the read). The next stretch
// and a wait with nothing falling due before its end are taken here without the event loop; the
// rest goes to ReadPort.
[[gnu::noinline]] uint8_t ReadStatusPort(ReadSite site) {
  const uint16_t port = vga::InputStatusPort;
  const Ns at = Clock.now;
  if (at < vga::Vga.status_since || (at >= vga::Vga.status_until && !vga::StepStatusStretch(at)))
    return ReadPort(port, site);
  busy_wait::WaitRecord& wait = busy_wait::Wait;
  const uint8_t value = vga::Vga.status_value;
  pass_skip::StatusRead(at, value);
  if (site == PollSite && busy_wait::AnswerOf(port, value) == wait.answer) {
    const Ns last = busy_wait::ReadAtOrAfter(at, vga::Vga.status_until);
    if (last >= Clock.quiet_until) return ReadPort(port, site);
    ++wait.repeats;
    ++wait.skips;
    Clock.now = pass_skip::PassStart(site, at, last);
    if (Clock.now != last) return value;
    // The reads after the wait find the next stretch already kept.
    vga::StepStatusStretch(last);
    return value;
  }
  PollSite = site;
  wait.answer = busy_wait::AnswerOf(port, value);
  wait.repeats = 1;
  Clock.now = at + StatusReadStep;
  return value;
}

}  // namespace

// The key loop reads the status and keyboard ports several times a scan line. Most such reads
// find the status bits in the stretch last read (or the keyboard latch), no hook to tell, no
// busy wait yet and nothing due within the read's microsecond: those take this path, which
// touches the same records as ReadPort would and calls nothing, so it needs no stack frame.
// Other status reads go on to ReadStatusPort, every other read (and every read that is no
// loop's) to ReadPort, before anything has changed. Skipping must be on: with it off the reads
// count their repeats in ReadPort only.
uint8_t InPort(uint16_t port, ReadSite site) {
  const Ns at = Clock.now;
  const Ns target = at + StatusReadStep;
  busy_wait::WaitRecord& wait = busy_wait::Wait;
  if (!wait.skipping || site == NotPolling || target >= Clock.quiet_until)
    return ReadPort(port, site);
  if (port == vga::InputStatusPort) {
    if (at < vga::Vga.status_since || at >= vga::Vga.status_until) return ReadStatusPort(site);
    const uint8_t value = vga::Vga.status_value;
    pass_skip::StatusRead(at, value);
    // The second same answer at one place makes a busy wait.
    if (site == PollSite && busy_wait::AnswerOf(port, value) == wait.answer)
      return ReadStatusPort(site);
    PollSite = site;
    wait.answer = busy_wait::AnswerOf(port, value);
    wait.repeats = 1;
    Clock.now = target;
    return value;
  }
  if (port != keyboard::DataPort) return ReadPort(port, site);
  const uint8_t value = keyboard::Keyboard.latch;
  const int repeats =
      site == PollSite && busy_wait::AnswerOf(port, value) == wait.answer ? wait.repeats + 1 : 1;
  if (repeats >= busy_wait::RepeatsBeforeSkip) return ReadPort(port, site);
  PollSite = site;
  wait.answer = busy_wait::AnswerOf(port, value);
  wait.repeats = repeats;
  Clock.now = target;
  return value;
}

void OutPort(uint16_t port, uint8_t value) {
  busy_wait::Break();
  pass_skip::Disturb();
  if (PortWatched) NotifyPort(true, port, value);
  if (port == keyboard::DataPort) {
    keyboard::Out(value);
    EventsMoved();
  } else {
    vga::Out(port, value);
  }
}

void BiosSetVideoMode(uint8_t mode) {
  NotifyBios("set_mode");
  uint8_t number = mode & 0x7F;
  if (number != 2 && number != 3) return;  // only the 80x25 colour text modes exist here
  uint8_t saved[sizeof TextWindow];
  bool keep = (mode & 0x80) != 0;
  if (keep) std::memcpy(saved, TextWindow, sizeof saved);
  vga::SetMode3();
  if (keep) std::memcpy(TextWindow, saved, sizeof saved);
}

void BiosSetCursorShape(uint16_t shape) {
  NotifyBios("cursor_shape");
  vga::SetCursorShape(shape);
}

uint16_t BiosGetCursorShape(uint8_t page) {
  (void)page;
  NotifyBios("get_cursor_shape");
  return vga::Vga.bios_cursor_shape;
}

void BiosSetCursorPosition(uint8_t page, uint8_t row, uint8_t column) {
  NotifyBios("cursor_position");
  if (page != 0) return;  // only page 0 is shown
  vga::SetCursorPosition(row, column);
}

void BiosWriteDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb) {
  NotifyBios("dac_write_block");
  int n = std::clamp(vga::DacEntries - static_cast<int>(first), 0, static_cast<int>(count));
  for (int i = 0; i < n * 3; ++i) vga::Vga.dac[first * 3 + i] = rgb[i] & 0x3F;
}

void BiosReadDacBlock(uint16_t first, uint16_t count, uint8_t* rgb) {
  NotifyBios("dac_read_block");
  int n = std::clamp(vga::DacEntries - static_cast<int>(first), 0, static_cast<int>(count));
  std::memcpy(rgb, &vga::Vga.dac[first * 3], static_cast<size_t>(n) * 3);
}

void BiosLoadUserFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t height,
                      uint8_t block) {
  NotifyBios("load_font");
  int lines = std::min<int>(height, vga::GlyphSlot);
  int n = std::clamp(256 - static_cast<int>(first), 0, static_cast<int>(count));
  uint8_t* base = &vga::Vga.font[(block & 7) * 256 * vga::GlyphSlot];
  for (int g = 0; g < n; ++g)
    std::memcpy(base + (first + g) * vga::GlyphSlot, glyphs + g * height,
                static_cast<size_t>(lines));
}

// Function 0Ch empties the type-ahead buffer and then runs the named input function; the
// program here names none (it passes 2), so only the flush happens.
void DosFlushKeyboard(uint8_t then_function) {
  (void)then_function;
  NotifyBios("flush_keyboard", true);
  keyboard::Flush();
}

void DelayMs(uint16_t milliseconds) {
  NotifyBios("delay");
  if (milliseconds == 0) return;
  RunUntil(Now() + milliseconds * NsPerMs);
}

void SetTextMode(uint8_t mode) {
  NotifyBios("set_text_mode");
  BiosSetVideoMode(mode);
  Console.window_columns = 80;
  Console.window_rows = 25;
}

void ClearPage() {
  NotifyBios("clear_page");
  for (int i = 0; i < Console.window_columns * Console.window_rows; ++i) {
    TextWindow[i * 2] = 0x20;
    TextWindow[i * 2 + 1] = Console.colour;
  }
  vga::SetCursorPosition(0, 0);
}

void PlaceCursor(int column, int row) {
  NotifyBios("place_cursor");
  if (column < 1 || row < 1 || column > Console.window_columns || row > Console.window_rows) return;
  vga::SetCursorPosition(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

// The foreground (and the blink bit) change; the background stays.
void SetTextColour(uint8_t colour) {
  NotifyBios("text_colour");
  Console.colour = static_cast<uint8_t>((Console.colour & 0x70) | (colour & 0x8F));
}

}  // namespace pc
