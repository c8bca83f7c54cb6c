// The palette store and fades: the palette captured at start, the working palette the fades
// step, the four ways of moving a whole palette between memory and the DAC, and the one-entry
// retint of colour 1 that gives the status bar its background.
#pragma once

#include <cstdint>

namespace viewer {

constexpr int PaletteEntries = 256;
constexpr int PaletteBytes = PaletteEntries * 3;  // red, green, blue per entry, 0-63 each
constexpr int PaletteHalfBytes = PaletteBytes / 2;

constexpr uint16_t DacReadIndexPort = 0x3C7;
constexpr uint16_t DacWriteIndexPort = 0x3C8;
constexpr uint16_t DacDataPort = 0x3C9;

constexpr int RetintedEntry = 1;                   // text colour 1, blue
constexpr uint8_t RetintedColour[3] = {8, 4, 15};  // red, green, blue

struct Palette {
  uint8_t rgb[PaletteBytes] = {};
};
static_assert(sizeof(Palette) == 768, "a palette is 256 entries of three bytes");

extern Palette SavedPalette;      // the adapter's palette at start; the target of FadeIn
extern Palette WorkPalette;       // what the fades step and write
extern uint16_t SavedPaletteSum;  // sum of the 768 components of SavedPalette (at most 48,384)
void ResetPalettes();

void CapturePalette();
void ReadDacBios(Palette& palette);
void WriteDacBios(Palette palette);  // from a private copy
void ReadDacDirect(Palette& palette);
void WriteDacDirect(const Palette& palette);  // two halves, each begun on a set retrace bit

void FadeOut(uint16_t delay_ms);  // WorkPalette down to black, one unit per step
void FadeIn(uint16_t delay_ms);   // WorkPalette up to SavedPalette, then SavedPalette written
void RetintBlue();                // live DAC entry 1 becomes (8, 4, 15)

}  // namespace viewer
