// The scroll controller: the opening (fade-in, status bar sliding in), the key loop over the
// keyboard controller's last scan code, and the closing (status bar out, fades, the closing
// screen rising and bouncing into place).
#pragma once

#include <cstdint>

namespace viewer {

// Scan codes the viewer acts on (set 1, key presses only).
constexpr uint8_t KeyEsc = 1;
constexpr uint8_t KeyHome = 71;
constexpr uint8_t KeyUp = 72;
constexpr uint8_t KeyPgUp = 73;
constexpr uint8_t KeyEnd = 79;
constexpr uint8_t KeyDown = 80;
constexpr uint8_t KeyPgDn = 81;
constexpr uint8_t NoKey = 255;

// Status row cells whose attributes the controller switches, and their two attributes.
constexpr int UpMarkCell = 37;
constexpr int DownMarkCell = 39;
constexpr int ExitLabelFirstCell = 50;
constexpr int ExitLabelCells = 3;
constexpr uint8_t MarkUnlit = 19;
constexpr uint8_t MarkLit = 27;

constexpr int ViewRows = 24;  // document rows above the status row
constexpr uint16_t BrowseSplitLine = 383;

struct ControllerState {
  int16_t Limit = 0;     // LastRow - 23: the largest Position
  int16_t Position = 0;  // document row in the top row of the view
  uint8_t key = NoKey;   // the key seen in the current pass
  uint16_t page = 0;     // rows moved by the current PgUp or PgDn
  uint16_t Height = 0;   // closing bounce: scan lines risen; 800 ends it
  int16_t Speed = 0;     // closing bounce: change of Height per frame
};
extern ControllerState Controller;
void ResetController();

// The whole interactive part; returns with the closing screen on a standard text page.
void RunViewer(int16_t last_row);

// The three stages of RunViewer, each usable on its own.
void OpenViewer(int16_t last_row);
bool KeyPass();  // one pass of the key loop; false when it saw Esc
void CloseViewer();

}  // namespace viewer
