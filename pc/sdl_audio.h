// The sound card of the window and terminal frontends: SDL's audio device fed by queueing the
// music as it is rendered.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::sdl_audio {

// Opens the default device at AudioRate, 16-bit stereo. False when there is none; `why` gets
// SDL's reason; the sound libraries' own messages never reach the terminal.
bool Open(char* why, size_t why_size);
void Close();
// Queues rendered music; a little silence goes ahead of it whenever the card has run dry.
void Queue(const int16_t* samples, int frames);

}  // namespace pc::sdl_audio
