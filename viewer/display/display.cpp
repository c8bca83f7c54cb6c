// The VGA display operations: status-bit waits, CRTC writes through the index and data ports
// (the split line's high bits by read-modify-write so the other bits of 07h and 09h survive),
// and the cursor shape through the video BIOS.

#include "viewer/display/display.h"

#include "pc/pc.h"
#include "viewer/poll_sites.h"

namespace viewer {

CursorRecord Cursor;

void ResetCursorRecord() {
  Cursor = CursorRecord{};
}

namespace {

uint8_t Status(PollSite site) {
  return pc::InPort(InputStatusPort, site);
}

void WriteCrtc(uint8_t index, uint8_t value) {
  pc::OutPort(CrtcIndexPort, index);
  pc::OutPort(CrtcDataPort, value);
}

// Sets or clears the bits of `mask` in a CRTC register, leaving its other bits as they are.
void ChangeCrtcBit(uint8_t index, uint8_t mask, bool set) {
  pc::OutPort(CrtcIndexPort, index);
  uint8_t value = pc::InPort(CrtcDataPort);
  value = set ? static_cast<uint8_t>(value | mask) : static_cast<uint8_t>(value & ~mask);
  pc::OutPort(CrtcDataPort, value);
}

}  // namespace

void WaitBlank() {
  while ((Status(BlankWaitForBlank) & StatusAnyBlank) == 0) {
  }
  while ((Status(BlankWaitForNoRetrace) & StatusRetrace) != 0) {
  }
}

void WaitRetraceStart() {
  while ((Status(RetraceWaitForNoRetrace) & StatusRetrace) != 0) {
  }
  while ((Status(RetraceWaitForRetrace) & StatusRetrace) == 0) {
  }
}

void WaitDisplayResume() {
  while ((Status(ResumeWaitForRetrace) & StatusRetrace) == 0) {
  }
  while ((Status(ResumeWaitForDisplay) & StatusBlanked) != 0) {
  }
}

void SetDisplayStart(uint16_t cell) {
  WriteCrtc(CrtcStartLow, static_cast<uint8_t>(cell & 0xFF));
  WriteCrtc(CrtcStartHigh, static_cast<uint8_t>(cell >> 8));
}

void SetPresetRowScan(uint8_t lines) {
  WriteCrtc(CrtcPresetRowScan, lines);
}

void SetSplitLine(uint16_t line) {
  WriteCrtc(CrtcLineCompare, static_cast<uint8_t>(line & 0xFF));
  ChangeCrtcBit(CrtcOverflow, 0x10, (line & 0x100) != 0);
  ChangeCrtcBit(CrtcMaxScanLine, 0x40, (line & 0x200) != 0);
}

void SetSplitLineSynced(uint16_t line) {
  WaitRetraceStart();
  SetSplitLine(line);
}

void ResetDisplay() {
  SetDisplayStart(0);
  SetSplitLineSynced(NoSplitLine);
}

void HideCursor() {
  Cursor.SavedCursorShape = pc::BiosGetCursorShape(0);
  pc::BiosSetCursorShape(HiddenCursorShape);
}

void RestoreCursor() {
  pc::BiosSetCursorShape(Cursor.SavedCursorShape);
}

}  // namespace viewer
