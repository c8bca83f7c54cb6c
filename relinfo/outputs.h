// What a run leaves on disk: the frame log (one line per composed frame), PNG images of the
// chosen frames and the WAV file of the music as heard, fed by the machine's frame and audio
// hooks.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pc/machine.h"

namespace relinfo {

constexpr int PngListLimit = 1024;
constexpr int PathLimit = 4096;

struct FrameSelection {
  enum class Kind { None, All, Every, List } kind = Kind::None;
  uint64_t every = 0;
  uint64_t list[PngListLimit] = {};
  int list_count = 0;
};
// Parses "all", "every:N" (N >= 1) or a comma list of frame numbers.
bool ParseFrameSelection(const char* text, FrameSelection* selection, char* error, int error_size);
bool FrameSelected(const FrameSelection& selection, uint64_t number);

struct OutputsRecord {
  FILE* frame_log = nullptr;
  char png_dir[PathLimit] = {};
  FrameSelection png;
  FILE* wav = nullptr;
  char wav_path[PathLimit] = {};
  uint64_t wav_frames = 0;
  bool failed = false;
  bool frame_hooked = false;  // the frame hook is ours
};
extern OutputsRecord Outputs;

struct OutputOptions {
  const char* frame_log = nullptr;  // path of the frame log
  const char* png_dir = nullptr;
  const char* png_frames = nullptr;  // "all", "every:N", "1,5,9"
  const char* wav = nullptr;         // music as heard, 16-bit PCM
};

// Opens the files and hooks them to the machine; call before PowerOn. False with a message on
// stderr when a file cannot be created or the options do not fit together.
bool OpenOutputs(const OutputOptions& options);
// Call after PowerOff, which renders the last of the music; unhooks and closes the files.
void CloseOutputs();
void LogFrame(const pc::FrameInfo& frame);
void SaveFramePng(uint64_t number, const uint8_t* rgb, int width, int height);
void WriteWavSamples(const int16_t* samples, int frames);
bool WritePng(const char* path, const uint8_t* rgb, int width, int height);

}  // namespace relinfo
