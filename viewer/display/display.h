// The VGA display operations the viewer uses: busy waits on the input status bits, the CRTC
// register writes for display start, preset row scan and split line, and the cursor shape.
// Everything goes through the emulated PC's ports and video BIOS.
#pragma once

#include <cstdint>

namespace viewer {

// Ports and register numbers of the colour CRTC and the input status register.
constexpr uint16_t CrtcIndexPort = 0x3D4;
constexpr uint16_t CrtcDataPort = 0x3D5;
constexpr uint16_t InputStatusPort = 0x3DA;
constexpr uint8_t CrtcOverflow = 0x07;  // bit 4: split line bit 8
constexpr uint8_t CrtcPresetRowScan = 0x08;
constexpr uint8_t CrtcMaxScanLine = 0x09;  // bit 6: split line bit 9
constexpr uint8_t CrtcStartHigh = 0x0C;
constexpr uint8_t CrtcStartLow = 0x0D;
constexpr uint8_t CrtcLineCompare = 0x18;

// Input status 1 bits.
constexpr uint8_t StatusBlanked = 0x01;   // horizontal or vertical blanking
constexpr uint8_t StatusAnyBlank = 0x07;  // the bits WaitBlank looks at; only bit 0 is live
constexpr uint8_t StatusRetrace = 0x08;   // vertical retrace

constexpr uint16_t HiddenCursorShape = 0xFFFF;
constexpr uint16_t NoSplitLine = 511;  // the split line ResetDisplay leaves: beyond the screen

// The cursor shape saved by the last HideCursor, put back by RestoreCursor.
struct CursorRecord {
  uint16_t SavedCursorShape = 0;
};
extern CursorRecord Cursor;
void ResetCursorRecord();

// Waits. WaitBlank returns in any blanking, outside a vertical retrace; WaitRetraceStart at the
// start of the next vertical retrace; WaitDisplayResume at the first visible line after the
// next retrace has begun.
void WaitBlank();
void WaitRetraceStart();
void WaitDisplayResume();

// Register writes; none of them waits.
void SetDisplayStart(uint16_t cell);
void SetPresetRowScan(uint8_t lines);
void SetSplitLine(uint16_t line);        // 0-1023: CRTC 18h, 07h bit 4, 09h bit 6
void SetSplitLineSynced(uint16_t line);  // at the start of the next retrace
void ResetDisplay();                     // display start 0, split line out of sight

void HideCursor();
void RestoreCursor();

}  // namespace viewer
