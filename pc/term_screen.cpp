// Cells from a frame and the bytes that paint them: a scrolling region where the picture moved
// by whole rows, cursor moves only where a run of changed cells begins, SGR only where the
// colours change, OSC 4 for the palette mode's colours.
#include "pc/term_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/cp437.h"
#include "pc/pc.h"

namespace pc::term {

ScreenRecord Screen;

namespace {

constexpr int CellLines = 16;
constexpr int GapRewriteLimit = 3;  // unchanged cells written again rather than skipped
constexpr int ScrollLimit = 3;      // rows a frame may move the picture by
constexpr int ScrollGainMin = 4;    // rows a scroll must save to be worth its sequences
constexpr Cell Unknown{0xFFFFFFFF, 0xFFFFFFFF, 0};  // matches no cell: redrawn
// The standard text colours in ANSI order, as a reference for the nearest colour.
constexpr uint32_t AnsiReference[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                        0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                        0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

uint8_t Expand6(uint8_t v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

struct Writer {
  char* out;
  size_t n = 0;
  void Put(const char* s, size_t len) {
    std::memcpy(out + n, s, len);
    n += len;
  }
  void Text(const char* s) { Put(s, std::strlen(s)); }
  void Number(unsigned v) {
    char digits[12];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (k) out[n++] = digits[--k];
  }
};

void PutColour(Writer& w, uint32_t colour, bool background) {
  if (Screen.mode == ColourMode::TrueColor) {
    w.Text(background ? "48;2;" : "38;2;");
    w.Number(colour >> 16 & 0xFF);
    w.Put(";", 1);
    w.Number(colour >> 8 & 0xFF);
    w.Put(";", 1);
    w.Number(colour & 0xFF);
    return;
  }
  unsigned base = background ? (colour >= 8 ? 100 : 40) : (colour >= 8 ? 90 : 30);
  w.Number(base + (colour & 7));
}

void PutSgr(Writer& w, const Cell& cell) {
  bool fg = !Screen.sgr_known || Screen.sgr_fg != cell.fg;
  bool bg = !Screen.sgr_known || Screen.sgr_bg != cell.bg;
  if (!fg && !bg) return;
  w.Text("\x1b[");
  if (!Screen.sgr_known) w.Text("0;");
  if (fg) PutColour(w, cell.fg, false);
  if (fg && bg) w.Put(";", 1);
  if (bg) PutColour(w, cell.bg, true);
  w.Put("m", 1);
  Screen.sgr_known = true;
  Screen.sgr_fg = cell.fg;
  Screen.sgr_bg = cell.bg;
}

void PutChar(Writer& w, uint8_t ch) {
  if (Screen.charset == Charset::Cp437) {
    w.out[w.n++] = static_cast<char>(cp437::ToTerminalByte(ch));
    return;
  }
  char utf8[cp437::Utf8Limit];
  int len = cp437::ToUtf8(ch, utf8);
  w.Put(utf8, static_cast<size_t>(len));
}

void MoveTo(Writer& w, int row, int column) {
  if (Screen.cursor_row == row && Screen.cursor_column == column) return;
  if (Screen.cursor_row == row && Screen.cursor_column >= 0 && Screen.cursor_column < column) {
    w.Text("\x1b[");
    if (column - Screen.cursor_column > 1)
      w.Number(static_cast<unsigned>(column - Screen.cursor_column));
    w.Put("C", 1);
  } else {
    w.Text("\x1b[");
    w.Number(static_cast<unsigned>(row - Screen.top + 1));
    if (column > 0) {
      w.Put(";", 1);
      w.Number(static_cast<unsigned>(column + 1));
    }
    w.Put("H", 1);
  }
  Screen.cursor_row = row;
  Screen.cursor_column = column;
}

void PutPalette(Writer& w, const Cells& cells) {
  for (int k = 0; k < AttributeColours; ++k) {
    uint32_t c = cells.colours[k];
    if (Screen.palette_known && Screen.shown.colours[k] == c) continue;
    char osc[40];
    int len =
        std::snprintf(osc, sizeof osc, "\x1b]4;%u;rgb:%02x/%02x/%02x\x1b\\",
                      AnsiNumber(static_cast<uint8_t>(k)), c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
    w.Put(osc, static_cast<size_t>(len));
    Screen.shown.colours[k] = c;
  }
  Screen.palette_known = true;
}

bool SameRow(const Cell* a, const Cell* b) {
  for (int c = 0; c < Columns; ++c)
    if (!(a[c] == b[c])) return false;
  return true;
}

// The last picture row the terminal shows.
int LastRow() {
  return std::min(Rows, Screen.top + Screen.rows) - 1;
}

// When the picture moved up or down by a few rows within the shown rows to `bottom`, gives the
// move (rows up, negative down) that leaves the most rows in place, and in *gain how many rows
// more than no move.
int BestScroll(const Cells& cells, int bottom, int* gain) {
  int still = 0;
  for (int r = Screen.top; r <= bottom; ++r) still += SameRow(cells.at[r], Screen.shown.at[r]);
  int best = 0;
  *gain = 0;
  for (int d = -ScrollLimit; d <= ScrollLimit; ++d) {
    if (d == 0) continue;
    int kept = 0;
    for (int r = Screen.top; r <= bottom; ++r) {
      int from = r + d;
      if (from >= Screen.top && from <= bottom) kept += SameRow(cells.at[r], Screen.shown.at[from]);
    }
    if (kept - still > *gain) {
      *gain = kept - still;
      best = d;
    }
  }
  return best;
}

// Moves what the terminal shows within a scrolling region instead of drawing it again: the
// region set, scrolled up (SU) or down (SD), and reset. The rows that come in are redrawn.
void Scroll(Writer& w, const Cells& cells) {
  int gain_held = 0, gain_all = 0;
  int last = LastRow();
  int held = BestScroll(cells, last - 1, &gain_held);  // the bottom row held, as by a split
  int all = BestScroll(cells, last, &gain_all);
  int bottom = gain_held >= gain_all ? last - 1 : last;
  int d = gain_held >= gain_all ? held : all;
  if (d == 0 || std::max(gain_held, gain_all) < ScrollGainMin) return;
  w.Text("\x1b[1;");
  w.Number(static_cast<unsigned>(bottom - Screen.top + 1));
  w.Text("r\x1b[");
  w.Number(static_cast<unsigned>(d > 0 ? d : -d));
  w.Text(d > 0 ? "S" : "T");
  w.Text("\x1b[r");
  Cell moved[Rows][Columns];
  for (int r = Screen.top; r <= bottom; ++r) {
    int from = r + d;
    for (int c = 0; c < Columns; ++c)
      moved[r][c] = from >= Screen.top && from <= bottom ? Screen.shown.at[from][c] : Unknown;
  }
  for (int r = Screen.top; r <= bottom; ++r)
    for (int c = 0; c < Columns; ++c) Screen.shown.at[r][c] = moved[r][c];
  Screen.cursor_row = Screen.cursor_column = -1;  // the region's set and reset move it
}

}  // namespace

void ResetScreen(ColourMode mode, Charset charset) {
  Screen = ScreenRecord{};
  Screen.mode = mode;
  Screen.charset = charset;
}

void ShowRows(int top, int rows) {
  Screen.top = std::clamp(top, 0, Rows - 1);
  Screen.rows = std::clamp(rows, 1, Rows - Screen.top);
  ForgetShown();
}

void ForgetShown() {
  Screen.shown_known = false;
  Screen.sgr_known = false;
  Screen.cursor_row = Screen.cursor_column = -1;
}

uint8_t AnsiNumber(uint8_t pc_colour) {
  uint8_t c = pc_colour & 7;
  return static_cast<uint8_t>((pc_colour & 8) | (c & 2) | (c >> 2 & 1) | (c << 2 & 4));
}

uint8_t NearestAnsi(uint32_t rgb, int choices) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < choices; ++i) {
    long d = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      long a = rgb >> shift & 0xFF, b = AnsiReference[i] >> shift & 0xFF;
      d += (a - b) * (a - b);
    }
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return static_cast<uint8_t>(best);
}

void RowStarts(uint16_t start, uint8_t preset, uint16_t split, int out[Rows]) {
  for (int r = 0; r < Rows; ++r) {
    // The scan lines of one screen row fall on at most three text rows; count each.
    int starts[CellLines], counts[CellLines], kinds = 0;
    for (int g = 0; g < CellLines; ++g) {
      int y = r * CellLines + g;
      int cell = y <= split ? start + pc::term::Columns * ((preset + y) / CellLines)
                            : pc::term::Columns * ((y - split - 1) / CellLines);
      cell %= TextCells;
      if (kinds > 0 && starts[kinds - 1] == cell) {
        ++counts[kinds - 1];
      } else {
        starts[kinds] = cell;
        counts[kinds++] = 1;
      }
    }
    // The most lines win; of two with as many, the lower one, so a half-way scroll shows the
    // row it is moving to.
    int best = 0;
    for (int k = 1; k < kinds; ++k)
      if (counts[k] >= counts[best]) best = k;
    out[r] = starts[best];
  }
}

void TakeCells(const FrameView& view, Cells* cells) {
  uint32_t colour[AttributeColours];
  uint32_t sgr_fg[AttributeColours], sgr_bg[AttributeColours];
  for (int k = 0; k < AttributeColours; ++k) {
    const uint8_t* entry = &view.dac[view.attribute_palette[k] * 3];
    colour[k] =
        uint32_t{Expand6(entry[0])} << 16 | uint32_t{Expand6(entry[1])} << 8 | Expand6(entry[2]);
    cells->colours[k] = colour[k];
    switch (Screen.mode) {
      case ColourMode::TrueColor:
        sgr_fg[k] = sgr_bg[k] = colour[k];
        break;
      case ColourMode::Palette:
        sgr_fg[k] = sgr_bg[k] = AnsiNumber(static_cast<uint8_t>(k));
        break;
      case ColourMode::Ansi16:
        sgr_fg[k] = NearestAnsi(colour[k], 16);
        sgr_bg[k] = NearestAnsi(colour[k], 8);
        break;
    }
  }
  int starts[Rows];
  RowStarts(view.info->start, view.info->preset, view.info->split, starts);
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      int cell = (starts[r] + c) % TextCells;
      uint8_t attr = view.text[cell * 2 + 1];
      Cell& out = cells->at[r][c];
      out.ch = view.text[cell * 2];
      out.fg = sgr_fg[attr & 0x0F];
      out.bg = sgr_bg[attr >> 4 & 0x07];
    }
  }
}

size_t Paint(const Cells& cells, char* out) {
  Writer w{out};
  if (Screen.mode == ColourMode::Palette) PutPalette(w, cells);
  if (Screen.shown_known) Scroll(w, cells);
  for (int r = Screen.top; r <= LastRow(); ++r) {
    const Cell* now = cells.at[r];
    Cell* shown = Screen.shown.at[r];
    int c = 0;
    while (c < Columns) {
      if (Screen.shown_known && now[c] == shown[c]) {
        ++c;
        continue;
      }
      // A few unchanged cells in the current colours are written again: cheaper than a move.
      if (Screen.cursor_row == r && Screen.cursor_column >= 0 && Screen.cursor_column < c &&
          c - Screen.cursor_column <= GapRewriteLimit && Screen.sgr_known) {
        bool same = true;
        for (int k = Screen.cursor_column; k < c && same; ++k)
          same = now[k].fg == Screen.sgr_fg && now[k].bg == Screen.sgr_bg;
        for (int k = Screen.cursor_column; same && k < c; ++k) PutChar(w, now[k].ch);
        if (same) Screen.cursor_column = c;
      }
      MoveTo(w, r, c);
      PutSgr(w, now[c]);
      PutChar(w, now[c].ch);
      shown[c] = now[c];
      ++c;
      // Autowrap is off: after the last column the cursor stays there.
      Screen.cursor_column = c < Columns ? c : -1;
    }
  }
  Screen.shown_known = true;
  return w.n;
}

}  // namespace pc::term
