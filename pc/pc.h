// The emulated PC as the DOS program sees it: I/O ports, the colour text window, the video
// BIOS and DOS services it calls, and the run-time's console routines. Nothing else of the
// machine is visible to the viewer. Implemented in pc/, never calls into the viewer.
#pragma once

#include <cstdint>

namespace pc {

// The place in the program a port read comes from. Each polling loop passes a key of its own
// (1 and up), so that the machine tells one loop reading the same answer again and again (a busy
// wait, which it may skip) from two loops that read alike one after the other. A read that is no
// loop's passes NotPolling and takes its step.
using ReadSite = uint16_t;
constexpr ReadSite NotPolling = 0;

// I/O ports: CRTC 3D4h/3D5h, input status 1 3DAh, DAC 3C7h/3C8h/3C9h, keyboard 60h.
uint8_t InPort(uint16_t port, ReadSite site = NotPolling);
void OutPort(uint16_t port, uint8_t value);

// The colour text window at B800:0000: 16,384 cells of (character, attribute), 32,768 bytes.
constexpr int TextCells = 16384;
// Inline, as the key loop writes it every scan line: the window's bytes, and the place of the
// latest port poll, which any other access forgets so that a busy wait is counted afresh.
extern uint8_t TextWindow[TextCells * 2];
extern ReadSite PollSite;
inline uint8_t* TextMemory() {
  PollSite = NotPolling;
  return TextWindow;
}

// Video BIOS, interrupt 10h.
void BiosSetVideoMode(uint8_t mode);        // AH=00h
void BiosSetCursorShape(uint16_t shape);    // AH=01h, CX: start<<8 | end; FFFFh hides
uint16_t BiosGetCursorShape(uint8_t page);  // AH=03h, CX
void BiosSetCursorPosition(uint8_t page, uint8_t row, uint8_t column);       // AH=02h, 0-based
void BiosWriteDacBlock(uint16_t first, uint16_t count, const uint8_t* rgb);  // AX=1012h
void BiosReadDacBlock(uint16_t first, uint16_t count, uint8_t* rgb);         // AX=1017h
void BiosLoadUserFont(const uint8_t* glyphs, uint16_t count, uint16_t first, uint8_t height,
                      uint8_t block);  // AX=1100h

// DOS, interrupt 21h.
void DosFlushKeyboard(uint8_t then_function);  // AH=0Ch, AL=function to run after

// The run-time's console services.
void DelayMs(uint16_t milliseconds);    // busy wait; returns at once for 0
void SetTextMode(uint8_t mode);         // BIOS mode set; the console window becomes the whole page
void ClearPage();                       // blanks 80x25 in the current text colour, cursor top-left
void PlaceCursor(int column, int row);  // 1-based
void SetTextColour(uint8_t colour);     // foreground for later console output

}  // namespace pc
