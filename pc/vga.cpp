// The VGA text adapter: register files with write masks, DAC auto-increment, the frame timing
// that drives the status bits and latches, mode 3 set-up and composition of a frame's picture.
#include "pc/vga.h"

#include <bit>
#include <cstring>

#include "pc/stdfont.h"

namespace pc::vga {

VgaRecord Vga;

// Pixels are stored as 4-byte words of which the low three are R, G, B in memory order.
static_assert(std::endian::native == std::endian::little,
              "the picture writer assumes little-endian");

namespace {

// Mode 3 register values of a standard VGA BIOS.
constexpr uint8_t Mode3Crtc[CrtcRegisters] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                              0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                              0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
// Bits that exist in each CRTC register; the others read back as 0.
constexpr uint8_t CrtcMask[CrtcRegisters] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                                             0xFF, 0x3F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF};
constexpr uint8_t Mode3AttributePalette[AttributePaletteSize] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                                 56, 57, 58, 59, 60, 61, 62, 63};

enum class EventKind : uint8_t { LineZero, DisplayEnd, RetraceStart };
EventKind next_kind = EventKind::LineZero;

// The status value over the span [from, to) in which it last was read; a busy wait reads it
// thousands of times a frame.
struct StatusSpan {
  Ns from = 0, to = 0;
  uint8_t value = 0;
};
StatusSpan StatusCache;

uint8_t StatusBits(Ns at);

uint64_t DotAt(Ns t) {
  return t * (DotClockHz / 1000) / (NsPerSecond / 1000);
}
Ns TimeOfDot(uint64_t dot) {
  uint64_t scaled = dot * (NsPerSecond / 1000);
  uint64_t rate = DotClockHz / 1000;
  return (scaled + rate - 1) / rate;
}

void LoadStandardPalette() {
  std::memset(Vga.dac, 0, sizeof Vga.dac);
  for (int i = 0; i < 64; ++i) {
    Vga.dac[i * 3 + 0] = static_cast<uint8_t>(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
    Vga.dac[i * 3 + 1] = static_cast<uint8_t>(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
    Vga.dac[i * 3 + 2] = static_cast<uint8_t>(42 * (i & 1) + 21 * ((i >> 3) & 1));
  }
}

void LoadStandardFont() {
  std::memset(Vga.font, 0, sizeof Vga.font);
  for (int g = 0; g < 256; ++g) std::memcpy(&Vga.font[g * GlyphSlot], &StandardFont[g * 16], 16);
}

uint8_t Expand6(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Everything a picture depends on, kept from the last composition.
struct ComposeInputs {
  uint8_t text[TextCells * 2];
  uint8_t font[256 * GlyphSlot];
  uint8_t colours[16][3];
  uint16_t start, split;
  uint8_t preset, cursor[4], phases, width;
  bool line_graphics, blink_enabled;
  bool valid;
};
ComposeInputs Last;

constexpr uint8_t BlinkPhase = 2, CursorPhase = 1;

// True when nothing but the text and the blink and cursor phases differs from the last picture.
bool SameFrameSetup(const uint8_t (*rgb)[3]) {
  return Last.valid && Last.start == Vga.shown_start && Last.split == Vga.shown_split &&
         Last.preset == Vga.shown_preset && Last.width == Vga.cell_width &&
         Last.line_graphics == Vga.line_graphics && Last.blink_enabled == Vga.blink_enabled &&
         Last.cursor[0] == Vga.crtc[CrtcCursorStart] && Last.cursor[1] == Vga.crtc[CrtcCursorEnd] &&
         Last.cursor[2] == Vga.crtc[CrtcCursorHigh] && Last.cursor[3] == Vga.crtc[CrtcCursorLow] &&
         std::memcmp(Last.colours, rgb, sizeof Last.colours) == 0 &&
         std::memcmp(Last.font, Vga.font, sizeof Last.font) == 0;
}

void Remember(const uint8_t (*rgb)[3], uint8_t phases) {
  Last.start = Vga.shown_start;
  Last.split = Vga.shown_split;
  Last.preset = Vga.shown_preset;
  Last.phases = phases;
  Last.width = static_cast<uint8_t>(Vga.cell_width);
  Last.line_graphics = Vga.line_graphics;
  Last.blink_enabled = Vga.blink_enabled;
  Last.cursor[0] = Vga.crtc[CrtcCursorStart];
  Last.cursor[1] = Vga.crtc[CrtcCursorEnd];
  Last.cursor[2] = Vga.crtc[CrtcCursorHigh];
  Last.cursor[3] = Vga.crtc[CrtcCursorLow];
  std::memcpy(Last.colours, rgb, sizeof Last.colours);
  std::memcpy(Last.text, Vga.text, sizeof Last.text);
  std::memcpy(Last.font, Vga.font, sizeof Last.font);
  Last.valid = true;
}

// Whether the text row starting at `row_cell` draws differently from the last picture: one of
// its cells changed, or it holds a blinking cell or the cursor whose phase flipped.
bool RowChanged(int row_cell, bool blink_flipped, bool cursor_flipped, int cursor_cell) {
  for (int x = 0; x < Columns; ++x) {
    int cell = (row_cell + x) % TextCells;
    uint8_t attr = Vga.text[cell * 2 + 1];
    if (Vga.text[cell * 2] != Last.text[cell * 2] || attr != Last.text[cell * 2 + 1]) return true;
    if (blink_flipped && (attr & 0x80)) return true;
    if (cursor_flipped && cell == cursor_cell) return true;
  }
  return false;
}

}  // namespace

void Reset(int cell_width) {
  Vga = VgaRecord{};
  Last.valid = false;
  Vga.cell_width = cell_width == 8 ? 8 : 9;
  Vga.picture_width = Columns * Vga.cell_width;
  next_kind = EventKind::LineZero;
  StatusCache = StatusSpan{};
  SetMode3();
}

void SetMode3() {
  for (int i = 0; i < TextCells; ++i) {
    Vga.text[i * 2] = 0x20;
    Vga.text[i * 2 + 1] = 0x07;
  }
  std::memcpy(Vga.crtc, Mode3Crtc, sizeof Vga.crtc);
  std::memcpy(Vga.attribute_palette, Mode3AttributePalette, sizeof Vga.attribute_palette);
  Vga.line_graphics = true;
  Vga.blink_enabled = true;
  LoadStandardPalette();
  LoadStandardFont();
  Vga.dac_read_index = Vga.dac_write_index = 0;
  Vga.dac_read_component = Vga.dac_write_component = 0;
  SetCursorShape(0x0607);
  SetCursorPosition(0, 0);
}

uint16_t DisplayStartRegister() {
  return static_cast<uint16_t>(Vga.crtc[CrtcStartHigh] << 8 | Vga.crtc[CrtcStartLow]);
}

uint16_t SplitLineRegister() {
  return static_cast<uint16_t>(Vga.crtc[CrtcLineCompare] |
                               ((Vga.crtc[CrtcOverflow] >> 4) & 1) << 8 |
                               ((Vga.crtc[CrtcMaxScanLine] >> 6) & 1) << 9);
}

uint8_t PresetRowScanRegister() {
  return Vga.crtc[CrtcPresetRowScan] & 0x1F;
}

// The BIOS keeps the shape as set; the CRTC gets it scaled from 8-line to 16-line cells when
// it is an old 8-line value (cursor emulation), so 0607h shows as lines 13-14.
void SetCursorShape(uint16_t shape) {
  Vga.bios_cursor_shape = shape;
  uint8_t start = static_cast<uint8_t>(shape >> 8), end = static_cast<uint8_t>(shape);
  if ((start & 0x20) == 0 && start < 8 && end < 8) {
    start = start == 6 ? 13 : static_cast<uint8_t>(start * 2);
    end = static_cast<uint8_t>(end * 2);
  }
  Vga.crtc[CrtcCursorStart] = start & CrtcMask[CrtcCursorStart];
  Vga.crtc[CrtcCursorEnd] = end & 0x1F;
}

void SetCursorPosition(uint8_t row, uint8_t column) {
  Vga.cursor_row = row;
  Vga.cursor_column = column;
  uint16_t cell = static_cast<uint16_t>(row * Columns + column);
  Vga.crtc[CrtcCursorHigh] = static_cast<uint8_t>(cell >> 8);
  Vga.crtc[CrtcCursorLow] = static_cast<uint8_t>(cell);
}

uint8_t Status(Ns at) {
  if (at >= StatusCache.from && at < StatusCache.to) return StatusCache.value;
  StatusCache.value = StatusBits(at);
  StatusCache.from = at;
  StatusCache.to = NextStatusChange(at);
  return StatusCache.value;
}

namespace {

uint8_t StatusBits(Ns at) {
  uint64_t in_frame = DotAt(at) % DotsPerFrame;
  int line = static_cast<int>(in_frame / DotsPerLine);
  int dot = static_cast<int>(in_frame % DotsPerLine);
  uint8_t value = 0;
  if (line >= VisibleLines || dot >= HorizontalDisplayDots) value |= StatusBlank;
  if (line >= RetraceStartLine && line < RetraceStartLine + RetraceLines) value |= StatusRetrace;
  return value;
}

}  // namespace

Ns NextStatusChange(Ns at) {
  uint64_t dot = DotAt(at);
  uint64_t frame_base = dot - dot % DotsPerFrame;
  uint64_t in_frame = dot % DotsPerFrame;
  uint64_t line = in_frame / DotsPerLine, in_line = in_frame % DotsPerLine;
  uint64_t next;
  if (line < VisibleLines - 1 || (line == VisibleLines - 1 && in_line < HorizontalDisplayDots)) {
    next = in_line < HorizontalDisplayDots ? line * DotsPerLine + HorizontalDisplayDots
                                           : (line + 1) * DotsPerLine;
  } else if (line < RetraceStartLine) {
    next = uint64_t{RetraceStartLine} * DotsPerLine;
  } else if (line < RetraceStartLine + RetraceLines) {
    next = uint64_t{RetraceStartLine + RetraceLines} * DotsPerLine;
  } else {
    next = DotsPerFrame;
  }
  return TimeOfDot(frame_base + next);
}

uint8_t In(uint16_t port) {
  switch (port) {
    case CrtcIndexPort:
      return Vga.crtc_index;
    case CrtcDataPort:
      return Vga.crtc_index < CrtcRegisters ? Vga.crtc[Vga.crtc_index] : 0xFF;
    case InputStatusPort:
      return Status(Now());
    case DacReadIndexPort:
      return Vga.dac_last_was_read ? 0x03 : 0x00;
    case DacWriteIndexPort:
      return Vga.dac_write_index;
    case DacDataPort: {
      uint8_t value = Vga.dac[Vga.dac_read_index * 3 + Vga.dac_read_component];
      if (++Vga.dac_read_component == 3) {
        Vga.dac_read_component = 0;
        ++Vga.dac_read_index;
      }
      return value;
    }
    default:
      return 0xFF;
  }
}

void Out(uint16_t port, uint8_t value) {
  switch (port) {
    case CrtcIndexPort:
      Vga.crtc_index = value & 0x3F;
      break;
    case CrtcDataPort:
      if (Vga.crtc_index < CrtcRegisters)
        Vga.crtc[Vga.crtc_index] = value & CrtcMask[Vga.crtc_index];
      break;
    case DacReadIndexPort:
      Vga.dac_read_index = value;
      Vga.dac_read_component = 0;
      Vga.dac_last_was_read = true;
      break;
    case DacWriteIndexPort:
      Vga.dac_write_index = value;
      Vga.dac_write_component = 0;
      Vga.dac_last_was_read = false;
      break;
    case DacDataPort:
      Vga.dac_write_latch[Vga.dac_write_component] = value & 0x3F;
      if (++Vga.dac_write_component == 3) {
        Vga.dac_write_component = 0;
        std::memcpy(&Vga.dac[Vga.dac_write_index * 3], Vga.dac_write_latch, 3);
        ++Vga.dac_write_index;
      }
      break;
    default:
      break;
  }
}

Ns NextEvent() {
  return Vga.next_event_time;
}

FrameEvent RunEvent(Ns now) {
  (void)now;
  uint64_t frame_base = Vga.next_event_dot - Vga.next_event_dot % DotsPerFrame;
  switch (next_kind) {
    case EventKind::LineZero:
      Vga.shown_preset = PresetRowScanRegister();
      Vga.shown_split = SplitLineRegister();
      ++Vga.frame_number;
      Vga.frame_began = TimeOfDot(Vga.next_event_dot);
      Vga.next_event_dot = frame_base + uint64_t{VisibleLines} * DotsPerLine;
      next_kind = EventKind::DisplayEnd;
      Vga.next_event_time = TimeOfDot(Vga.next_event_dot);
      return FrameEvent::FrameBegan;
    case EventKind::DisplayEnd:
      Vga.next_event_dot = frame_base + uint64_t{RetraceStartLine} * DotsPerLine;
      next_kind = EventKind::RetraceStart;
      Vga.next_event_time = TimeOfDot(Vga.next_event_dot);
      return FrameEvent::FrameComposed;
    case EventKind::RetraceStart:
      Vga.shown_start = DisplayStartRegister();
      Vga.next_event_dot = frame_base + DotsPerFrame;
      next_kind = EventKind::LineZero;
      Vga.next_event_time = TimeOfDot(Vga.next_event_dot);
      return FrameEvent::None;
  }
  return FrameEvent::None;
}

void ForgetLastPicture() {
  Last.valid = false;
}

bool ComposeFrame() {
  uint8_t rgb[16][3];
  for (int c = 0; c < 16; ++c) {
    const uint8_t* entry = &Vga.dac[Vga.attribute_palette[c] * 3];
    for (int k = 0; k < 3; ++k) rgb[c][k] = Expand6(entry[k]);
  }
  const int width = Vga.cell_width;
  Vga.picture_width = Columns * width;
  const bool blink_off = ((Vga.frame_number >> 4) & 1) != 0;
  const bool cursor_on =
      (Vga.crtc[CrtcCursorStart] & 0x20) == 0 && ((Vga.frame_number >> 3) & 1) == 0;
  const int cursor_first = Vga.crtc[CrtcCursorStart] & 0x1F;
  const int cursor_last = Vga.crtc[CrtcCursorEnd] & 0x1F;
  const int cursor_cell = (Vga.crtc[CrtcCursorHigh] << 8 | Vga.crtc[CrtcCursorLow]) % TextCells;
  const int split = Vga.shown_split;
  const uint8_t phases = static_cast<uint8_t>(blink_off << 1 | cursor_on);
  const bool whole = !SameFrameSetup(rgb);
  const bool blink_flipped = Vga.blink_enabled && ((phases ^ Last.phases) & BlinkPhase) != 0;
  const bool cursor_flipped = ((phases ^ Last.phases) & CursorPhase) != 0;
  Vga.changed_first = FrameHeight;
  Vga.changed_last = -1;
  int checked_row = -1;
  bool row_changed = true;
  uint32_t packed[16];
  for (int c = 0; c < 16; ++c)
    packed[c] = static_cast<uint32_t>(rgb[c][0] | rgb[c][1] << 8 | rgb[c][2] << 16);
  uint8_t* out = Vga.picture;
  for (int y = 0; y < FrameHeight; ++y) {
    int row_cell, glyph_line;
    if (y <= split) {
      int v = Vga.shown_preset + y;
      row_cell = Vga.shown_start + Columns * (v / CellLines);
      glyph_line = v % CellLines;
    } else {
      int w = y - split - 1;
      row_cell = Columns * (w / CellLines);
      glyph_line = w % CellLines;
    }
    if (!whole) {
      if (row_cell != checked_row)
        row_changed = RowChanged(row_cell, blink_flipped, cursor_flipped, cursor_cell);
      checked_row = row_cell;
      if (!row_changed) {
        out += static_cast<size_t>(Columns) * width * 3;
        continue;
      }
    }
    if (Vga.changed_first == FrameHeight) Vga.changed_first = y;
    Vga.changed_last = y;
    uint8_t* line_end = out + static_cast<size_t>(Columns) * width * 3;
    const uint8_t kept = *line_end;  // the last pixel's 4-byte store reaches the next line
    for (int x = 0; x < Columns; ++x) {
      int cell = (row_cell + x) % TextCells;
      uint8_t ch = Vga.text[cell * 2];
      uint8_t attr = Vga.text[cell * 2 + 1];
      uint8_t bits = Vga.font[ch * GlyphSlot + glyph_line];
      int fg = attr & 0x0F;
      int bg = attr >> 4;
      if (Vga.blink_enabled) {
        bg &= 7;
        if ((attr & 0x80) && blink_off) bits = 0;
      }
      if (cursor_on && cell == cursor_cell && glyph_line >= cursor_first &&
          glyph_line <= cursor_last)
        bits = 0xFF;
      bool ninth = width == 9 && Vga.line_graphics && ch >= 0xC0 && ch <= 0xDF && (bits & 1);
      if (cursor_on && cell == cursor_cell && glyph_line >= cursor_first &&
          glyph_line <= cursor_last)
        ninth = true;
      const uint32_t f = packed[fg], b = packed[bg];
      for (int i = 0; i < 8; ++i) {
        uint32_t c = (bits & (0x80 >> i)) ? f : b;
        std::memcpy(out, &c, 4);  // the fourth byte is overwritten by the next pixel
        out += 3;
      }
      if (width == 9) {
        uint32_t c = ninth ? f : b;
        std::memcpy(out, &c, 4);
        out += 3;
      }
    }
    *line_end = kept;
  }
  Remember(rgb, phases);
  return Vga.changed_last >= 0;
}

}  // namespace pc::vga
