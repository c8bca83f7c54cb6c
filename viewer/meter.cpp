// Level meter: reads the player's levels, computes all nine cells, then writes them into the
// status row in TextBuffer at cells n and 79 - n, between two blanking waits.

#include "viewer/meter.h"

#include "pc/pc.h"
#include "viewer/display/display.h"

namespace viewer {

ChannelSnapshot ChannelRecord;
MeterCell MeterCells[MeterChannels];

namespace {

constexpr uint8_t Dim = 0x13;     // cyan on blue
constexpr uint8_t Bright = 0x1B;  // light cyan on blue
constexpr int MirrorCell = 79;

// Upper bound of each level band (inclusive) and its cell; the last band runs to 254.
struct LevelBand {
  uint8_t top;
  MeterCell cell;
};
constexpr LevelBand LevelBands[] = {
    {2, {0x20, Dim}},  {4, {0xFA, Dim}},  {6, {0xF9, Dim}},      {8, {0x2D, Dim}},
    {10, {0x07, Dim}}, {12, {0x04, Dim}}, {254, {0xFE, Bright}},
};
constexpr MeterCell IdleCell = {0x20, Bright};

}  // namespace

void ResetMeter() {
  ChannelRecord = ChannelSnapshot{};
  for (MeterCell& cell : MeterCells) cell = MeterCell{};
}

MeterCell MeterCellForLevel(uint8_t level) {
  for (const LevelBand& band : LevelBands) {
    if (level <= band.top) return band.cell;
  }
  return IdleCell;
}

void DrawLevelMeter() {
  WaitBlank();
  MusicReadChannels(reinterpret_cast<uint8_t*>(&ChannelRecord));
  for (int i = 0; i < MeterChannels; ++i)
    MeterCells[i] = MeterCellForLevel(ChannelRecord.levels[i]);
  WaitBlank();
  uint8_t* text = pc::TextMemory();
  for (int n = 1; n <= MeterChannels; ++n) {
    const MeterCell& cell = MeterCells[n - 1];
    text[2 * n] = cell.character;
    text[2 * n + 1] = cell.attribute;
    text[2 * (MirrorCell - n)] = cell.character;
    text[2 * (MirrorCell - n) + 1] = cell.attribute;
  }
}

}  // namespace viewer
