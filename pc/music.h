// The music player kit on the emulated PC: AdPlug's HSC player behind the four operations of
// viewer/music_player.h, an OPL2 register shadow that sees strikes and applies the fade, and
// one of AdPlug's OPL emulators that renders the music as heard.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

constexpr int AudioRate = 49716;  // the OPL2's own sample rate
constexpr int FadeSteps = 63;

namespace music {
// AdPlug's emulators by the names users know them: Nuked OPL3 (CNemuopl), the DOSBox team's
// OPL emulator (CWemuopl, adplay's "woody") and Tatsuyuki Satoh's fmopl from MAME (CEmuopl,
// adplay's "satoh").
enum class Emulator { Nuked, Dosbox, Mame };
constexpr const char* EmulatorNames = "nuked, dosbox or mame";
bool FindEmulator(const char* name, Emulator* emulator);  // false for an unknown name

// Power-on: player stopped. `render` tells whether the music is turned into samples (for a
// sound card or a WAV file), by `emulator`; the player runs and keeps its levels either way.
void Reset(bool render, Emulator emulator = Emulator::Nuked);
void RenderUpTo(Ns now);  // samples up to `now` go to the frontend and the WAV file
void Shutdown();
uint8_t MasterAttenuation();
}  // namespace music

}  // namespace pc
