// SDL audio for the real-time frontends. The music comes in blocks of one timer tick (about
// 55 ms); 100 ms of silence queued ahead of it, at the start and after the card ran dry, keeps
// the card from running dry again between two ticks.
#include "pc/sdl_audio.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "pc/music.h"

namespace pc::sdl_audio {

namespace {

constexpr int DeviceFrames = 4096;         // one pull of the card, about 82 ms: few wake-ups
constexpr int LeadFrames = 2 * DeviceFrames;  // silence ahead: two pulls, about 165 ms
constexpr Uint32 QueueLimitBytes = AudioRate * 4 / 2;  // half a second of queued music

struct AudioRecord {
  SDL_AudioDeviceID device = 0;
  bool subsystem = false;
};
AudioRecord Audio;

}  // namespace

bool Open(char* why, size_t why_size) {
  Close();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::snprintf(why, why_size, "%s", SDL_GetError());
    return false;
  }
  Audio.subsystem = true;
  SDL_AudioSpec want{}, have{};
  want.freq = AudioRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = DeviceFrames;
  Audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!Audio.device) {
    std::snprintf(why, why_size, "%s", SDL_GetError());
    Close();
    return false;
  }
  SDL_PauseAudioDevice(Audio.device, 0);
  return true;
}

void Close() {
  if (Audio.device) SDL_CloseAudioDevice(Audio.device);
  if (Audio.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  Audio = AudioRecord{};
}

void Queue(const int16_t* samples, int frames) {
  if (!Audio.device) return;
  if (SDL_GetQueuedAudioSize(Audio.device) == 0) {
    static const int16_t silence[LeadFrames * 2] = {};
    SDL_QueueAudio(Audio.device, silence, sizeof silence);
  }
  if (SDL_GetQueuedAudioSize(Audio.device) > QueueLimitBytes) return;  // the card fell behind
  SDL_QueueAudio(Audio.device, samples, static_cast<Uint32>(frames) * 4);
}

}  // namespace pc::sdl_audio
