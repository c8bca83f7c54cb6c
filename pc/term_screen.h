// The term frontend's picture: the 80x25 character cells a frame showed (each screen row the
// text row that covers most of it), their colours from the DAC in one of three colour modes,
// and the bytes that bring a terminal from the cells it shows to new ones. A terminal of fewer
// rows shows a window of the picture's rows (on 24 rows, the top row is left out).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/frontend.h"

namespace pc::term {

constexpr int Columns = 80;
constexpr int Rows = 25;
constexpr int AttributeColours = 16;
// The most bytes one frame can take: every cell moved to, coloured in 24 bits and written.
constexpr size_t FrameBytesLimit = Rows * Columns * 48 + 4096;

enum class ColourMode { TrueColor, Palette, Ansi16 };
enum class Charset { Utf8, Cp437 };

struct Cell {
  uint32_t fg = 0, bg = 0;  // 24-bit RGB (true colour) or an SGR colour number 0-15
  uint8_t ch = ' ';
  bool operator==(const Cell&) const = default;
};

struct Cells {
  Cell at[Rows][Columns];
  uint32_t colours[AttributeColours] = {};  // the 16 attribute colours as 24-bit RGB
};

struct ScreenRecord {
  ColourMode mode = ColourMode::TrueColor;
  Charset charset = Charset::Utf8;
  Cells shown;                              // what the terminal shows
  bool shown_known = false;                 // false: the next paint redraws every cell
  bool palette_known = false;               // palette mode: shown.colours were sent with OSC 4
  int cursor_row = -1, cursor_column = -1;  // -1: not known
  bool sgr_known = false;
  uint32_t sgr_fg = 0, sgr_bg = 0;
  int top = 0;      // the picture row on the terminal's first row
  int rows = Rows;  // the picture rows the terminal shows from there
};
extern ScreenRecord Screen;

void ResetScreen(ColourMode mode, Charset charset);
// The picture rows `top` to `top` + `rows` - 1 on the terminal's rows from its first; the next
// paint redraws them all.
void ShowRows(int top, int rows);
// After the terminal lost what it showed (a resize, a message): the next paint redraws all.
void ForgetShown();

// For each screen row, the first cell of the text row that shows on most of its 16 scan lines,
// for a frame with display start `start`, preset row scan `preset` and split line `split`.
void RowStarts(uint16_t start, uint8_t preset, uint16_t split, int out[Rows]);
// The cells of a frame in the screen's colour mode.
void TakeCells(const FrameView& view, Cells* cells);
// Appends the bytes that make the terminal show `cells` to out (room: FrameBytesLimit), and
// takes them as shown; gives the count.
size_t Paint(const Cells& cells, char* out);

// SGR colour numbers (0-7 normal, 8-15 bright) in ANSI order: red is 1, blue 4.
uint8_t AnsiNumber(uint8_t pc_colour);
uint8_t NearestAnsi(uint32_t rgb, int choices);  // among the first `choices` (8 or 16)

}  // namespace pc::term
