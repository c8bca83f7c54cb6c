// The music player the viewer plays its module with: four operations, run beside the viewer
// from the BIOS timer tick. Implemented by the emulated PC's player kit.
#pragma once

#include <cstdint>

constexpr int ChannelRecordSize = 40;

// Stops a running song, resets the OPL2 chip, starts `module` at order 0, row 0 with all nine
// levels idle (255), hooks the timer tick and returns at once. The module is read in place.
void MusicStart(const uint8_t* module);
// From the next tick on, raises the master attenuation by one of 63 steps per tick.
void MusicFadeOut();
// Unhooks the tick, silences the chip, marks the player stopped.
void MusicStop();
// Copies the player's current 40-byte state: notes, instruments, levels, strikes, position.
void MusicReadChannels(uint8_t* record);
