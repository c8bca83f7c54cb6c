// The nine-channel level meter in the status row: one cell per channel, drawn from the left
// edge inwards (cells 1-9) and mirrored from the right edge inwards (cells 78-70).
#pragma once

#include <cstdint>

#include "viewer/music_player.h"

namespace viewer {

constexpr int MeterChannels = 9;

// The player's 40-byte state as MusicReadChannels copies it; channel n is index n - 1.
struct ChannelSnapshot {
  uint8_t notes[MeterChannels] = {};        // last note byte struck, 0 before the first
  uint8_t instruments[MeterChannels] = {};  // 255 for none
  uint8_t levels[MeterChannels] = {};       // 0-15, 255 idle
  uint8_t struck[MeterChannels] = {};       // 255 if struck on the latest tick
  uint8_t order_position = 0;
  uint8_t pattern = 0;
  uint8_t row = 0;
  uint8_t playing = 0;  // 255 while playing
};
static_assert(sizeof(ChannelSnapshot) == ChannelRecordSize, "the player's record is 40 bytes");

struct MeterCell {
  uint8_t character = 0;
  uint8_t attribute = 0;
};

extern ChannelSnapshot ChannelRecord;
extern MeterCell MeterCells[MeterChannels];
void ResetMeter();

MeterCell MeterCellForLevel(uint8_t level);  // the glyph and colour of one channel's cell
void DrawLevelMeter();

}  // namespace viewer
