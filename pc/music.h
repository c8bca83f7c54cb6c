// The music player kit on the emulated PC: AdPlug's HSC player behind the four operations of
// viewer/music_player.h, an OPL2 register shadow that sees strikes and applies the fade, and
// the Nuked OPL3 emulator that renders the music as heard.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

constexpr int AudioRate = 49716;  // the OPL2's own sample rate
constexpr int FadeSteps = 63;

namespace music {
// Power-on: player stopped. `render` tells whether the music is turned into samples (for a
// sound card or a WAV file); the player runs and keeps its levels either way.
void Reset(bool render);
void RenderUpTo(Ns now);  // samples up to `now` go to the frontend and the WAV file
void Shutdown();
uint8_t MasterAttenuation();
}  // namespace music

}  // namespace pc
