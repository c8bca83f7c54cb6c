// The VGA colour text adapter in mode 3: text memory, CRTC, attribute palette, DAC, character
// generator RAM, the 449-line frame timing with its status bits and latches, and frame
// composition into a 24-bit picture. One record; the board advances it and reads its frames.
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/pc.h"

namespace pc::vga {

// Frame timing of the 400-line text mode: 28.322 MHz dot clock, 900 dots a line, 449 lines.
constexpr uint64_t DotClockHz = 28322000;
constexpr int DotsPerLine = 900;
constexpr int LinesPerFrame = 449;
constexpr int VisibleLines = 400;
constexpr int RetraceStartLine = 412;
constexpr int RetraceLines = 2;
constexpr int HorizontalDisplayDots = 720;  // blanking from here to the end of the line
constexpr uint64_t DotsPerFrame = uint64_t{DotsPerLine} * LinesPerFrame;

constexpr int Columns = 80;
constexpr int CellLines = 16;
constexpr int FrameHeight = 400;
constexpr int MaxFrameWidth = 720;

// Ports.
constexpr uint16_t CrtcIndexPort = 0x3D4;
constexpr uint16_t CrtcDataPort = 0x3D5;
constexpr uint16_t InputStatusPort = 0x3DA;
constexpr uint16_t DacReadIndexPort = 0x3C7;
constexpr uint16_t DacWriteIndexPort = 0x3C8;
constexpr uint16_t DacDataPort = 0x3C9;

// CRTC registers the model gives meaning to.
constexpr int CrtcRegisters = 0x19;
constexpr uint8_t CrtcOverflow = 0x07;
constexpr uint8_t CrtcPresetRowScan = 0x08;
constexpr uint8_t CrtcMaxScanLine = 0x09;
constexpr uint8_t CrtcCursorStart = 0x0A;
constexpr uint8_t CrtcCursorEnd = 0x0B;
constexpr uint8_t CrtcStartHigh = 0x0C;
constexpr uint8_t CrtcStartLow = 0x0D;
constexpr uint8_t CrtcCursorHigh = 0x0E;
constexpr uint8_t CrtcCursorLow = 0x0F;
constexpr uint8_t CrtcLineCompare = 0x18;

constexpr uint8_t StatusBlank = 0x01;    // horizontal or vertical blanking
constexpr uint8_t StatusRetrace = 0x08;  // vertical retrace

constexpr int DacEntries = 256;
constexpr int DacBytes = DacEntries * 3;
constexpr int FontBlocks = 8;
constexpr int GlyphSlot = 32;  // bytes per glyph in plane 2
constexpr int FontPlaneBytes = FontBlocks * 256 * GlyphSlot;
constexpr int AttributePaletteSize = 16;

struct VgaRecord {
  uint8_t crtc_index = 0;
  uint8_t crtc[CrtcRegisters] = {};
  uint8_t attribute_palette[AttributePaletteSize] = {};
  bool line_graphics = true;  // ninth column repeats the eighth for C0h-DFh
  bool blink_enabled = true;
  int cell_width = 9;  // 9 or 8 dots
  uint8_t dac[DacBytes] = {};
  uint8_t dac_read_index = 0, dac_read_component = 0;
  uint8_t dac_write_index = 0, dac_write_component = 0;
  uint8_t dac_write_latch[3] = {};
  bool dac_last_was_read = false;
  uint8_t font[FontPlaneBytes] = {};
  // Values latched for the frame being shown, and the frame counter.
  uint16_t shown_start = 0;     // taken at the start of vertical retrace
  uint8_t shown_preset = 0;     // taken when line 0 begins
  uint16_t shown_split = 1023;  // taken when line 0 begins
  uint64_t frame_number = 0;    // frames begun since power-on, the first is 1
  Ns frame_began = 0;
  uint64_t next_event_dot = 0;  // dot time of the next latch or composition event
  Ns next_event_time = 0;       // the same in nanoseconds
  // The status value and the stretch of time in which it holds, from the latest reading.
  uint8_t status_value = 0;
  Ns status_since = 0, status_until = 0;
  int status_stretch = 0;         // which of the frame's stretches of still bits it is
  uint64_t status_frame_dot = 0;  // the dot at which that frame began
  // BIOS view of the cursor.
  uint16_t bios_cursor_shape = 0x0607;
  uint8_t cursor_row = 0, cursor_column = 0;
  // The composed picture of the latest finished frame.
  uint8_t picture[FrameHeight * MaxFrameWidth * 3 + 32] = {};  // + 32: room for cell stores
  int picture_width = 720;
  // CRC-32 of each scan line of the picture and of the whole, known until a line is redrawn.
  uint32_t line_crc[FrameHeight] = {};
  bool line_crc_known[FrameHeight] = {};
  uint32_t picture_crc = 0;
  bool picture_crc_known = false;
  // The scan lines that the latest composition redrew; none when changed_last < changed_first.
  int changed_first = 0;
  int changed_last = FrameHeight - 1;
};
extern VgaRecord Vga;

// The time of a dot: the first nanosecond at which the dot clock has reached it.
inline Ns TimeOfDot(uint64_t dot) {
  constexpr uint64_t rate = DotClockHz / 1000;
  return (dot * (NsPerSecond / 1000) + rate - 1) / rate;
}

// The stretches of one frame in which the status bits hold still, in order: where each ends
// (the dot within the frame) and its bits. Each visible line has its display and its blanking;
// the last one's blanking runs on into the vertical blanking, the retrace and the blanking
// after it.
struct StatusStretch {
  uint32_t end;
  uint8_t value;
};
constexpr int StatusStretches = 2 * (VisibleLines - 1) + 4;
struct StatusStretchList {
  StatusStretch at[StatusStretches] = {};
};
constexpr StatusStretchList MakeStatusStretches() {
  StatusStretchList t;
  int i = 0;
  for (int line = 0; line < VisibleLines; ++line) {
    t.at[i++] = {static_cast<uint32_t>(line * DotsPerLine + HorizontalDisplayDots), 0};
    if (line < VisibleLines - 1)
      t.at[i++] = {static_cast<uint32_t>((line + 1) * DotsPerLine), StatusBlank};
  }
  t.at[i++] = {static_cast<uint32_t>(RetraceStartLine * DotsPerLine), StatusBlank};
  t.at[i++] = {static_cast<uint32_t>((RetraceStartLine + RetraceLines) * DotsPerLine),
               StatusBlank | StatusRetrace};
  t.at[i++] = {static_cast<uint32_t>(DotsPerFrame), StatusBlank};
  return t;
}
inline constexpr StatusStretchList StatusStretchTable = MakeStatusStretches();

void Reset(int cell_width);  // power-on state: mode 3, standard font and palette
void SetMode3();             // BIOS mode 3: blank text, standard font and palette, registers

uint8_t In(uint16_t port);  // one of the adapter's ports
void Out(uint16_t port, uint8_t value);
uint8_t Status(Ns at);
Ns NextStatusChange(Ns at);  // the first moment after `at` at which Status reads differently
// Status(at) for a moment past the latest reading's stretch: mostly the next stretch of the frame,
// taken from a table without working out the frame position again.
uint8_t StatusAfterStretch(Ns at);
// Takes the kept reading on to the stretch after it when `at` falls there; false when there is
// no reading yet or `at` lies elsewhere (Status(at) then works it out). Calls nothing.
inline bool StepStatusStretch(Ns at) {
  int next = Vga.status_stretch + 1;
  uint64_t frame_dot = Vga.status_frame_dot;
  if (next == StatusStretches) {
    next = 0;
    frame_dot += DotsPerFrame;
  }
  const Ns until = TimeOfDot(frame_dot + StatusStretchTable.at[next].end);
  if (Vga.status_until == 0 || at < Vga.status_until || at >= until) return false;
  Vga.status_value = StatusStretchTable.at[next].value;
  Vga.status_since = Vga.status_until;
  Vga.status_until = until;
  Vga.status_stretch = next;
  Vga.status_frame_dot = frame_dot;
  return true;
}
// Status(Now()), as a poll of port 3DAh reads it.
inline uint8_t ReadStatus() {
  Ns at = Now();
  if (at >= Vga.status_since && at < Vga.status_until) return Vga.status_value;
  return StatusAfterStretch(at);
}

// Event interface for the board: the next time an event is due and its handler. Frame events
// are the start of line 0 (latches), the start of line 400 (composition) and the start of the
// vertical retrace (display start latch).
Ns NextEvent();
enum class FrameEvent { None, FrameBegan, FrameComposed };
FrameEvent RunEvent(Ns now);

// Draws Vga.picture from the latched values, redrawing only the scan lines whose text rows (or
// blink and cursor phases) changed when nothing else did; false when no line changed. The lines
// redrawn are changed_first to changed_last.
bool ComposeFrame();
// The CRC-32 of the latest picture (as zlib's crc32 of its bytes), from the checksums of its
// scan lines: only lines redrawn since the last call are read again.
uint32_t PictureCrc();
// Makes the next composition redraw every line.
void ForgetLastPicture();
uint16_t DisplayStartRegister();
uint16_t SplitLineRegister();
uint8_t PresetRowScanRegister();
void SetCursorShape(uint16_t shape);
void SetCursorPosition(uint8_t row, uint8_t column);

}  // namespace pc::vga
