// SDL audio for the real-time frontends. The music comes in blocks of one timer tick (about
// 55 ms); 100 ms of silence queued ahead of it, at the start and after the card ran dry, keeps
// the card from running dry again between two ticks.
#include "pc/sdl_audio.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>

#include "pc/music.h"

namespace pc::sdl_audio {

namespace {

constexpr int DeviceFrames = 4096;            // one pull of the card, about 82 ms: few wake-ups
constexpr int LeadFrames = 2 * DeviceFrames;  // silence ahead: two pulls, about 165 ms
constexpr Uint32 QueueLimitBytes = AudioRate * 4 / 2;  // half a second of queued music

constexpr size_t LibraryNoteLimit = 160;

struct AudioRecord {
  SDL_AudioDeviceID device = 0;
  bool subsystem = false;
};
AudioRecord Audio;

// The first thing the sound libraries said while the device was sought; they print to the
// terminal by default, over the show, so it is kept here instead, for the one-line note.
struct LibraryNotes {
  char first[LibraryNoteLimit] = {};
  bool quieted = false;
  void* alsa = nullptr;  // libasound, held open so that its handler stays set
};
LibraryNotes Notes;

void Keep(const char* from, const char* text) {
  if (Notes.first[0] == '\0')
    std::snprintf(Notes.first, sizeof Notes.first, "%s: %.*s", from,
                  static_cast<int>(sizeof Notes.first / 2), text);
}

void OnSdlLog(void*, int, SDL_LogPriority, const char* message) {
  Keep("SDL", message);
}

// ALSA's error handler type: file, line, function, error number, then a printf format.
using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using AlsaSetHandler = int (*)(AlsaHandler);

void OnAlsaError(const char*, int, const char*, int, const char* format, ...) {
  char text[LibraryNoteLimit];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  Keep("ALSA", text);
}

// SDL loads ALSA itself at run time; the same library, loaded here first, takes our handler.
// SDL's own messages go to OnSdlLog.
void QuietLibraries() {
  Notes.first[0] = '\0';
  if (Notes.quieted) return;
  Notes.quieted = true;
  SDL_LogSetOutputFunction(OnSdlLog, nullptr);
  Notes.alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (Notes.alsa == nullptr) return;
  auto set_handler =
      reinterpret_cast<AlsaSetHandler>(dlsym(Notes.alsa, "snd_lib_error_set_handler"));
  if (set_handler != nullptr) set_handler(OnAlsaError);
}

// SDL's reason names the driver and the failure; the libraries' own first message stands in
// only when SDL gives none.
void GiveReason(char* why, size_t why_size) {
  const char* reason = SDL_GetError();
  std::snprintf(why, why_size, "%s",
                reason[0] != '\0'        ? reason
                : Notes.first[0] != '\0' ? Notes.first
                                         : "no reason given");
}

}  // namespace

bool Open(char* why, size_t why_size) {
  Close();
  QuietLibraries();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    GiveReason(why, why_size);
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
    GiveReason(why, why_size);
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
