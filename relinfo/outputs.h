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
constexpr int WavHeaderBytes = 44;

struct FrameSelection {
  enum class Kind { None, All, Every, List } kind = Kind::None;
  uint64_t every = 0;
  uint64_t list[PngListLimit] = {};
  int list_count = 0;
};
// Parses "all", "every:N" (N >= 1) or a comma list of at most PngListLimit frame numbers.
bool ParseFrameSelection(const char* text, FrameSelection* selection, char* error, int error_size);
bool FrameSelected(const FrameSelection& selection, uint64_t number);

struct OutputsRecord {
  FILE* frame_log = nullptr;
  char frame_log_path[PathLimit] = {};
  bool frame_log_created = false;
  char png_dir[PathLimit] = {};
  bool png_dir_created = false;
  FrameSelection png;
  int wav = -1;
  char wav_path[PathLimit] = {};
  bool wav_created = false;
  uint64_t wav_bytes = 0;      // sample bytes in the file, whole stereo frames
  uint64_t frames_logged = 0;  // lines in the frame log
  uint64_t pngs_written = 0;
  bool failed = false;        // reported on stderr; the run stops with code 1
  bool frame_hooked = false;  // the machine's frame hook is ours
  bool audio_hooked = false;  // and its audio hook
};
extern OutputsRecord Outputs;

struct OutputOptions {
  const char* frame_log = nullptr;  // path of the frame log
  const char* png_dir = nullptr;
  const char* png_frames = nullptr;  // "all", "every:N", "1,5,9"
  const char* wav = nullptr;         // music as heard, 16-bit PCM
};

// A run's outputs in three steps, so that a run that cannot start leaves nothing behind:
// OpenOutputs, before PowerOn, opens every file and the PNG folder without truncating anything
// and hooks them to the machine (false with a message, and nothing created is left); then,
// once the machine is on, either BeginOutputs empties them and writes the headers, or
// AbandonOutputs removes what OpenOutputs created. A failure to write later stops the run.
bool OpenOutputs(const OutputOptions& options);
bool BeginOutputs();
void AbandonOutputs();
// Call after PowerOff, which renders the last of the music; unhooks and closes the files.
void CloseOutputs();
void LogFrame(const pc::FrameInfo& frame);
void SaveFramePng(uint64_t number, const uint8_t* rgb, int width, int height);
void WriteWavSamples(const int16_t* samples, int frames);
// The one line a headless run ends with: the frames of the run (`frames` in `run_us` of emulated
// time) and what went where. Call after CloseOutputs.
void DescribeOutputs(uint64_t frames, uint64_t run_us, char* line, size_t line_size);
// Writes one PNG; on failure removes the partial file and leaves errno or the reason in `why`
// (png_frames.cpp).
bool WritePng(const char* path, const uint8_t* rgb, int width, int height, char* why, int why_size);
// Why this relinfo writes no PNG frames, or nullptr when it does.
const char* PngFramesMissing();

}  // namespace relinfo
