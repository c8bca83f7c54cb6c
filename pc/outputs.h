// What a run leaves on disk: the frame log (one line per composed frame), PNG images of the
// chosen frames and the WAV file of the music as heard.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pc/machine.h"

namespace pc {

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
};
extern OutputsRecord Outputs;

bool OpenOutputs(const MachineConfig& config);  // false with a message on stderr
void CloseOutputs();
bool OutputsWantPictures();
void LogFrame(const FrameInfo& frame);
void SaveFramePng(uint64_t number, const uint8_t* rgb, int width, int height);
void WriteWavSamples(const int16_t* samples, int frames);
bool WritePng(const char* path, const uint8_t* rgb, int width, int height);

}  // namespace pc
