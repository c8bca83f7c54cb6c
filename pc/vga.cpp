// The VGA text adapter: register files with write masks, DAC auto-increment, the frame timing
// that drives the status bits and latches, mode 3 set-up and composition of a frame's picture.
#include "pc/vga.h"

#ifndef __EMSCRIPTEN__
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/stdfont.h"

namespace pc {
uint8_t TextWindow[TextCells * 2];
}  // namespace pc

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

uint64_t DotAt(Ns t) {
  return t * (DotClockHz / 1000) / (NsPerSecond / 1000);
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
  int32_t line_key[FrameHeight];  // what each scan line showed: LineKey of its row and line
};
ComposeInputs Last;

constexpr uint8_t BlinkPhase = 2, CursorPhase = 1;

// True when nothing but the text, the blink and cursor phases and the placement (display
// start, preset row scan, split line) differs from the last picture: each line then looks as
// the line of the last picture that showed the same glyph line of the same text row did.
bool SameLook(const uint8_t (*rgb)[3]) {
  return Last.valid && Last.width == Vga.cell_width && Last.line_graphics == Vga.line_graphics &&
         Last.blink_enabled == Vga.blink_enabled && Last.cursor[0] == Vga.crtc[CrtcCursorStart] &&
         Last.cursor[1] == Vga.crtc[CrtcCursorEnd] && Last.cursor[2] == Vga.crtc[CrtcCursorHigh] &&
         Last.cursor[3] == Vga.crtc[CrtcCursorLow] &&
         std::memcmp(Last.colours, rgb, sizeof Last.colours) == 0 &&
         std::memcmp(Last.font, Vga.font, sizeof Last.font) == 0;
}

// The text kept is that of the rows the picture showed: a row shown now that was not shown last
// time has no old line to come from, whatever the kept text says of it.
void Remember(const uint8_t (*rgb)[3], uint8_t phases, const int* shown_rows, int row_count) {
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
  for (int r = 0; r < row_count; ++r) {
    const int row = shown_rows[r];
    if (row >= 0 && row + Columns <= TextCells) {
      std::memcpy(&Last.text[row * 2], &TextWindow[row * 2], Columns * 2);
      continue;
    }
    for (int x = 0; x < Columns; ++x) {
      int cell = static_cast<int>(static_cast<unsigned>(shown_rows[r] + x) % TextCells);
      Last.text[cell * 2] = TextWindow[cell * 2];
      Last.text[cell * 2 + 1] = TextWindow[cell * 2 + 1];
    }
  }
  std::memcpy(Last.font, Vga.font, sizeof Last.font);
  Last.valid = true;
}

// Whether the text row starting at `row_cell` draws differently from the last picture: one of
// its cells changed, or it holds a blinking cell or the cursor whose phase flipped.
bool RowChanged(int row_cell, bool blink_flipped, bool cursor_flipped, int cursor_cell) {
  // Mostly nothing flipped and the row does not wrap round the text memory: one comparison.
  if (row_cell >= 0 && row_cell + Columns <= TextCells) {
    if (std::memcmp(&TextWindow[row_cell * 2], &Last.text[row_cell * 2], Columns * 2) != 0)
      return true;
    if (!blink_flipped && !cursor_flipped) return false;
  }
  for (int x = 0; x < Columns; ++x) {
    int cell = (row_cell + x) % TextCells;
    uint8_t attr = TextWindow[cell * 2 + 1];
    if (TextWindow[cell * 2] != Last.text[cell * 2] || attr != Last.text[cell * 2 + 1]) return true;
    if (blink_flipped && (attr & 0x80)) return true;
    if (cursor_flipped && cell == cursor_cell) return true;
  }
  return false;
}

}  // namespace

void Reset(int cell_width) {
  Vga = VgaRecord{};
  std::memset(TextWindow, 0, sizeof TextWindow);
  Last.valid = false;
  Vga.cell_width = cell_width == 8 ? 8 : 9;
  Vga.picture_width = Columns * Vga.cell_width;
  next_kind = EventKind::LineZero;
  SetMode3();
}

void SetMode3() {
  for (int i = 0; i < TextCells; ++i) {
    TextWindow[i * 2] = 0x20;
    TextWindow[i * 2 + 1] = 0x07;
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

namespace {

// The first dot after `dot` at which the status bits differ.
uint64_t NextChangeDot(uint64_t dot) {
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
  return frame_base + next;
}

// The stretch that holds dot `in_frame` of a frame.
int StretchOfDot(uint64_t in_frame) {
  uint64_t line = in_frame / DotsPerLine, in_line = in_frame % DotsPerLine;
  if (line < VisibleLines - 1)
    return static_cast<int>(2 * line + (in_line >= HorizontalDisplayDots));
  if (line == VisibleLines - 1 && in_line < HorizontalDisplayDots) return StatusStretches - 4;
  if (line < RetraceStartLine) return StatusStretches - 3;
  if (line < RetraceStartLine + RetraceLines) return StatusStretches - 2;
  return StatusStretches - 1;
}

}  // namespace

// Each reading is kept with the stretch in which it holds, so a busy wait on the bits costs a
// comparison per poll, and the reading after it usually falls in the next stretch.
uint8_t Status(Ns at) {
  uint64_t dot = DotAt(at);
  uint64_t in_frame = dot % DotsPerFrame;
  int stretch = StretchOfDot(in_frame);
  Vga.status_value = StatusStretchTable.at[stretch].value;
  Vga.status_since = at;
  Vga.status_until = TimeOfDot(dot - in_frame + StatusStretchTable.at[stretch].end);
  Vga.status_stretch = stretch;
  Vga.status_frame_dot = dot - in_frame;
  return Vga.status_value;
}

uint8_t StatusAfterStretch(Ns at) {
  return StepStatusStretch(at) ? Vga.status_value : Status(at);
}

Ns NextStatusChange(Ns at) {
  if (at >= Vga.status_since && at < Vga.status_until) return Vga.status_until;
  return TimeOfDot(NextChangeDot(DotAt(at)));
}

uint8_t In(uint16_t port) {
  switch (port) {
    case CrtcIndexPort:
      return Vga.crtc_index;
    case CrtcDataPort:
      return Vga.crtc_index < CrtcRegisters ? Vga.crtc[Vga.crtc_index] : 0xFF;
    case InputStatusPort:
      return ReadStatus();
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

namespace {

// Pixel masks of a cell's glyph line: for each pattern (the eight glyph bits, and for 9-dot
// cells the ninth bit below them), 0xFF in the three bytes of each foreground pixel. A cell is
// drawn as two 16-byte blends; the 32 bytes reach past the cell into the next one.
constexpr int MaskBytes = 32;
struct CellMasks {
  uint8_t nine[512][MaskBytes] = {};
  uint8_t eight[256][MaskBytes] = {};
};
constexpr CellMasks MakeCellMasks() {
  CellMasks m;
  for (int p = 0; p < 512; ++p)
    for (int i = 0; i < 9; ++i)
      if (p & (0x100 >> i))
        for (int k = 0; k < 3; ++k) m.nine[p][i * 3 + k] = 0xFF;
  for (int p = 0; p < 256; ++p)
    for (int i = 0; i < 8; ++i)
      if (p & (0x80 >> i))
        for (int k = 0; k < 3; ++k) m.eight[p][i * 3 + k] = 0xFF;
  return m;
}
constexpr CellMasks Masks = MakeCellMasks();

using Bytes16 = uint8_t __attribute__((vector_size(16)));

inline Bytes16 Load16(const uint8_t* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One cell's glyph line: foreground where the mask is set, background elsewhere.
inline void DrawCell(uint8_t* out, const uint8_t* mask, const uint8_t* fg, const uint8_t* bg) {
  for (int half = 0; half < 2; ++half) {
    const Bytes16 m = Load16(mask + half * 16), f = Load16(fg + half * 16),
                  b = Load16(bg + half * 16);
    const Bytes16 pixels = b ^ (m & (f ^ b));
    std::memcpy(out + half * 16, &pixels, sizeof pixels);
  }
}

}  // namespace

namespace {

// A scan line's source: the text row's first cell (wrapped into the buffer) and the glyph line.
int32_t LineKey(int row_cell, int glyph_line) {
  return (row_cell % TextCells) << 4 | glyph_line;
}

struct LineSource {
  int row_cell, glyph_line;
};

LineSource SourceOf(int y) {
  if (y <= Vga.shown_split) {
    int v = Vga.shown_preset + y;
    return {Vga.shown_start + Columns * (v / CellLines), v % CellLines};
  }
  int w = y - Vga.shown_split - 1;
  return {Columns * (w / CellLines), w % CellLines};
}

// The old scan lines by what they showed, for the lines that only moved.
constexpr int KeySlots = 1024;
struct OldLines {
  int32_t key[KeySlots];
  int16_t line[KeySlots];
};

void IndexOldLines(OldLines* index) {
  for (int32_t& k : index->key) k = -1;
  for (int y = 0; y < FrameHeight; ++y) {
    uint32_t slot = static_cast<uint32_t>(Last.line_key[y]) * 2654435761u % KeySlots;
    while (index->key[slot] >= 0 && index->key[slot] != Last.line_key[y])
      slot = (slot + 1) % KeySlots;
    if (index->key[slot] < 0) {
      index->key[slot] = Last.line_key[y];
      index->line[slot] = static_cast<int16_t>(y);
    }
  }
}

int FindOldLine(const OldLines& index, int32_t key) {
  uint32_t slot = static_cast<uint32_t>(key) * 2654435761u % KeySlots;
  while (index.key[slot] >= 0) {
    if (index.key[slot] == key) return index.line[slot];
    slot = (slot + 1) % KeySlots;
  }
  return -1;
}

struct DrawSetup {
  uint8_t colour_run[16][MaskBytes];  // each colour as the bytes of ten pixels
  bool blink_off, cursor_on;
  int cursor_first, cursor_last, cursor_cell;
};

void DrawLine(uint8_t* out, LineSource src, const DrawSetup& d) {
  const int width = Vga.cell_width;
  const size_t line_bytes = static_cast<size_t>(Columns) * width * 3;
  const bool cursor_line =
      d.cursor_on && src.glyph_line >= d.cursor_first && src.glyph_line <= d.cursor_last;
  uint8_t* const line_end = out + line_bytes;
  uint8_t kept[MaskBytes];  // the last cell's blend reaches into the next line
  std::memcpy(kept, line_end, sizeof kept);
  // The adapter's state in locals: the pixel writes below could alias it as far as the
  // compiler knows, and would make it read the state again for every cell.
  const uint8_t* const text = TextWindow;
  const uint8_t* const glyph_lines = Vga.font + src.glyph_line;
  const bool blink_enabled = Vga.blink_enabled, line_graphics = Vga.line_graphics;
  for (int x = 0; x < Columns; ++x, out += width * 3) {
    int cell = static_cast<int>(static_cast<unsigned>(src.row_cell + x) % TextCells);
    uint8_t ch = text[cell * 2];
    uint8_t attr = text[cell * 2 + 1];
    uint8_t bits = glyph_lines[ch * GlyphSlot];
    int fg = attr & 0x0F;
    int bg = attr >> 4;
    if (blink_enabled) {
      bg &= 7;
      if ((attr & 0x80) && d.blink_off) bits = 0;
    }
    bool ninth = line_graphics && ch >= 0xC0 && ch <= 0xDF && (bits & 1);
    if (cursor_line && cell == d.cursor_cell) {
      bits = 0xFF;
      ninth = true;
    }
    const uint8_t* mask = width == 9 ? Masks.nine[bits << 1 | ninth] : Masks.eight[bits];
    DrawCell(out, mask, d.colour_run[fg], d.colour_run[bg]);
  }
  std::memcpy(line_end, kept, sizeof kept);
}

// Redraws only the cells of a scan line marked in `dirty`; the others keep their pixels. A cell's
// blend reaches past its end, so the bytes after a cell whose neighbour stays are kept.
void DrawLineCells(uint8_t* out, LineSource src, const DrawSetup& d, const bool* dirty) {
  const int width = Vga.cell_width;
  const bool cursor_line =
      d.cursor_on && src.glyph_line >= d.cursor_first && src.glyph_line <= d.cursor_last;
  const uint8_t* const glyph_lines = Vga.font + src.glyph_line;
  for (int x = 0; x < Columns; ++x) {
    if (!dirty[x]) continue;
    uint8_t* const at = out + x * width * 3;
    const int cell = src.row_cell + x;
    uint8_t ch = TextWindow[cell * 2];
    uint8_t attr = TextWindow[cell * 2 + 1];
    uint8_t bits = glyph_lines[ch * GlyphSlot];
    int fg = attr & 0x0F;
    int bg = attr >> 4;
    if (Vga.blink_enabled) {
      bg &= 7;
      if ((attr & 0x80) && d.blink_off) bits = 0;
    }
    bool ninth = Vga.line_graphics && ch >= 0xC0 && ch <= 0xDF && (bits & 1);
    if (cursor_line && cell == d.cursor_cell) {
      bits = 0xFF;
      ninth = true;
    }
    const uint8_t* mask = width == 9 ? Masks.nine[bits << 1 | ninth] : Masks.eight[bits];
    uint8_t kept[MaskBytes];
    uint8_t* const cell_end = at + width * 3;
    const bool keep = x + 1 == Columns || !dirty[x + 1];
    if (keep) std::memcpy(kept, cell_end, sizeof kept);
    DrawCell(at, mask, d.colour_run[fg], d.colour_run[bg]);
    if (keep) std::memcpy(cell_end, kept, sizeof kept);
  }
}

// Which cells of the text row at `row_cell` (not wrapping) draw differently from the last
// picture.
void DirtyCells(int row_cell, bool blink_flipped, bool cursor_flipped, int cursor_cell,
                bool* dirty) {
  for (int x = 0; x < Columns; ++x) {
    const int cell = row_cell + x;
    const uint8_t attr = TextWindow[cell * 2 + 1];
    dirty[x] = TextWindow[cell * 2] != Last.text[cell * 2] || attr != Last.text[cell * 2 + 1] ||
               (blink_flipped && (attr & 0x80)) || (cursor_flipped && cell == cursor_cell);
  }
}

constexpr int Redraw = -1;
constexpr int RedrawCells = -2;  // the same place as before: only the changed cells

}  // namespace

bool ComposeFrame() {
  uint8_t rgb[16][3];
  for (int c = 0; c < 16; ++c) {
    const uint8_t* entry = &Vga.dac[Vga.attribute_palette[c] * 3];
    for (int k = 0; k < 3; ++k) rgb[c][k] = Expand6(entry[k]);
  }
  Vga.picture_width = Columns * Vga.cell_width;
  DrawSetup d;
  for (int c = 0; c < 16; ++c)
    for (int i = 0; i < MaskBytes; ++i) d.colour_run[c][i] = rgb[c][i % 3];
  d.blink_off = ((Vga.frame_number >> 4) & 1) != 0;
  d.cursor_on = (Vga.crtc[CrtcCursorStart] & 0x20) == 0 && ((Vga.frame_number >> 3) & 1) == 0;
  d.cursor_first = Vga.crtc[CrtcCursorStart] & 0x1F;
  d.cursor_last = Vga.crtc[CrtcCursorEnd] & 0x1F;
  d.cursor_cell = (Vga.crtc[CrtcCursorHigh] << 8 | Vga.crtc[CrtcCursorLow]) % TextCells;
  const uint8_t phases = static_cast<uint8_t>(d.blink_off << 1 | d.cursor_on);
  const bool same_look = SameLook(rgb);
  const bool same_place = same_look && Last.start == Vga.shown_start &&
                          Last.split == Vga.shown_split && Last.preset == Vga.shown_preset;
  const bool blink_flipped = Vga.blink_enabled && ((phases ^ Last.phases) & BlinkPhase) != 0;
  const bool cursor_flipped = ((phases ^ Last.phases) & CursorPhase) != 0;

  // Where each line comes from: the old line that showed the same thing, or a redraw.
  static OldLines index;
  if (same_look && !same_place) IndexOldLines(&index);
  LineSource sources[FrameHeight];
  int32_t keys[FrameHeight];
  int from[FrameHeight];
  int upward = 0, downward = 0;
  int checked_row = -1;
  bool row_changed = true;
  // In the same place each line shows what it showed before: a changed row (one that does not
  // wrap round the text memory) redraws only its changed cells.
  static bool row_dirty[FrameHeight][Columns];
  int dirty_of[FrameHeight];
  int dirty_rows = -1;
  for (int y = 0; y < FrameHeight; ++y) {
    sources[y] = SourceOf(y);
    keys[y] = LineKey(sources[y].row_cell, sources[y].glyph_line);
    from[y] = Redraw;
    if (!same_look) continue;
    const int row_cell = sources[y].row_cell;
    const bool whole = row_cell >= 0 && row_cell + Columns <= TextCells;
    if (row_cell != checked_row) {
      row_changed = RowChanged(row_cell, blink_flipped, cursor_flipped, d.cursor_cell);
      if (row_changed && same_place && whole)
        DirtyCells(row_cell, blink_flipped, cursor_flipped, d.cursor_cell, row_dirty[++dirty_rows]);
    }
    checked_row = row_cell;
    if (row_changed && same_place && whole) {
      from[y] = RedrawCells;
      dirty_of[y] = dirty_rows;
      continue;
    }
    if (row_changed) continue;
    from[y] = same_place ? y : FindOldLine(index, keys[y]);
    upward += from[y] > y;
    downward += from[y] >= 0 && from[y] < y;
  }
  // Lines move within the picture in one direction per pass, so that every line is read before
  // it is overwritten; a line that would move against it is drawn anew.
  const bool top_down = upward >= downward;
  const size_t line_bytes = static_cast<size_t>(Vga.picture_width) * 3;
  Vga.changed_first = FrameHeight;
  Vga.changed_last = -1;
  for (int i = 0; i < FrameHeight; ++i) {
    const int y = top_down ? i : FrameHeight - 1 - i;
    if (from[y] == y) continue;
    uint8_t* out = Vga.picture + y * line_bytes;
    if (from[y] == RedrawCells) {
      DrawLineCells(out, sources[y], d, row_dirty[dirty_of[y]]);
      Vga.line_crc_known[y] = false;
    } else if (from[y] >= 0 && (from[y] > y) == top_down) {
      std::memcpy(out, Vga.picture + from[y] * line_bytes, line_bytes);
      Vga.line_crc[y] = Vga.line_crc[from[y]];
      Vga.line_crc_known[y] = Vga.line_crc_known[from[y]];
    } else {
      DrawLine(out, sources[y], d);
      Vga.line_crc_known[y] = false;
    }
    Vga.changed_first = std::min(Vga.changed_first, y);
    Vga.changed_last = std::max(Vga.changed_last, y);
  }
  std::memcpy(Last.line_key, keys, sizeof keys);
  int shown_rows[FrameHeight];
  int row_count = 0;
  for (int y = 0; y < FrameHeight; ++y) {
    if (row_count == 0 || shown_rows[row_count - 1] != sources[y].row_cell)
      shown_rows[row_count++] = sources[y].row_cell;
  }
  Remember(rgb, phases, shown_rows, row_count);
  if (Vga.changed_last >= 0) Vga.picture_crc_known = false;
  return Vga.changed_last >= 0;
}

namespace {

// A line's CRC-32: libdeflate's on a host, zlib's in a WebAssembly build, the same sum.
uint32_t LineCrc(const uint8_t* bytes, size_t size) {
#ifdef __EMSCRIPTEN__
  return static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
#else
  return libdeflate_crc32(0, bytes, size);
#endif
}

}  // namespace

uint32_t PictureCrc() {
  if (Vga.picture_crc_known) return Vga.picture_crc;
  const size_t line_bytes = static_cast<size_t>(Vga.picture_width) * 3;
  // Appending a line of n bytes to a CRC is a linear map of the CRC so far (zlib's
  // crc32_combine_op): kept as four byte tables, it costs four look-ups a line.
  static size_t combine_bytes = 0;
  static uint32_t shift[4][256];
  if (combine_bytes != line_bytes) {
    uLong op = crc32_combine_gen(static_cast<z_off_t>(line_bytes));
    for (int k = 0; k < 4; ++k)
      for (uint32_t b = 0; b < 256; ++b)
        shift[k][b] = static_cast<uint32_t>(crc32_combine_op(uLong{b} << (8 * k), 0, op));
    combine_bytes = line_bytes;
  }
  uint32_t crc = 0;
  for (int y = 0; y < FrameHeight; ++y) {
    if (!Vga.line_crc_known[y]) {
      Vga.line_crc[y] = LineCrc(Vga.picture + y * line_bytes, line_bytes);
      Vga.line_crc_known[y] = true;
    }
    crc = y == 0 ? Vga.line_crc[0]
                 : shift[0][crc & 0xFF] ^ shift[1][(crc >> 8) & 0xFF] ^
                       shift[2][(crc >> 16) & 0xFF] ^ shift[3][crc >> 24] ^ Vga.line_crc[y];
  }
  Vga.picture_crc = crc;
  Vga.picture_crc_known = true;
  return crc;
}

}  // namespace pc::vga
