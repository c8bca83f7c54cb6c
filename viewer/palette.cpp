// Palette store and fades. The fades are unit steps on the 6-bit DAC values, one block write of
// all 256 entries per step, paced by DelayMs; the end tests use the running sum of components.

#include "viewer/palette.h"

#include "pc/pc.h"
#include "viewer/display/display.h"
#include "viewer/poll_sites.h"

namespace viewer {

Palette SavedPalette;
Palette WorkPalette;
uint16_t SavedPaletteSum = 0;

namespace {

Palette Scratch;  // used only by RetintBlue

void WaitRetraceBit() {
  while ((pc::InPort(InputStatusPort, DacWriteWaitForRetrace) & StatusRetrace) == 0) {
  }
}

}  // namespace

void ResetPalettes() {
  SavedPalette = Palette{};
  WorkPalette = Palette{};
  SavedPaletteSum = 0;
  Scratch = Palette{};
}

void CapturePalette() {
  ReadDacBios(SavedPalette);
  WorkPalette = SavedPalette;
  uint16_t sum = 0;
  for (uint8_t c : SavedPalette.rgb) sum = static_cast<uint16_t>(sum + c);
  SavedPaletteSum = sum;
}

void ReadDacBios(Palette& palette) {
  pc::BiosReadDacBlock(0, PaletteEntries, palette.rgb);
}

void WriteDacBios(Palette palette) {
  pc::BiosWriteDacBlock(0, PaletteEntries, palette.rgb);
}

void ReadDacDirect(Palette& palette) {
  pc::OutPort(DacReadIndexPort, 0);
  for (uint8_t& c : palette.rgb) c = pc::InPort(DacDataPort);
}

void WriteDacDirect(const Palette& palette) {
  pc::OutPort(DacWriteIndexPort, 0);
  WaitRetraceBit();
  for (int i = 0; i < PaletteHalfBytes; ++i) pc::OutPort(DacDataPort, palette.rgb[i]);
  WaitRetraceBit();
  for (int i = PaletteHalfBytes; i < PaletteBytes; ++i) pc::OutPort(DacDataPort, palette.rgb[i]);
}

void FadeOut(uint16_t delay_ms) {
  uint16_t sum = 0;
  do {
    sum = 0;
    for (uint8_t& c : WorkPalette.rgb) {
      if (c > 0) --c;
      sum = static_cast<uint16_t>(sum + c);
    }
    WriteDacBios(WorkPalette);
    pc::DelayMs(delay_ms);
  } while (sum != 0);
}

void FadeIn(uint16_t delay_ms) {
  // The end test is the sum of components. It is exact while every component is at or below its
  // target, as after a fade to black. A component above its target is stepped down instead, and
  // the loop also waits for every component to arrive, so it ends in that case too.
  uint16_t sum = 0;
  bool arrived = false;
  do {
    sum = 0;
    arrived = true;
    for (int i = 0; i < PaletteBytes; ++i) {
      uint8_t& c = WorkPalette.rgb[i];
      const uint8_t target = SavedPalette.rgb[i];
      if (c < target) {
        ++c;
      } else if (c > target) {
        --c;
      }
      sum = static_cast<uint16_t>(sum + c);
      if (c != target) arrived = false;
    }
    WriteDacBios(WorkPalette);
    pc::DelayMs(delay_ms);
  } while (sum != SavedPaletteSum || !arrived);
  WriteDacBios(SavedPalette);
}

void RetintBlue() {
  ReadDacDirect(Scratch);
  for (int i = 0; i < 3; ++i) Scratch.rgb[RetintedEntry * 3 + i] = RetintedColour[i];
  WriteDacDirect(Scratch);
}

}  // namespace viewer
