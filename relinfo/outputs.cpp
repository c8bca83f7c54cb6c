// The frame log, PNG frames (libpng) and the WAV writer. A file that fails to write is
// reported once on stderr and the run goes on without it.
#include "relinfo/outputs.h"

#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/music.h"

namespace relinfo {

OutputsRecord Outputs;

namespace {

void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WriteWavHeader() {
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  uint32_t data_bytes = static_cast<uint32_t>(Outputs.wav_frames * 4);
  PutLe(h + 4, 36 + data_bytes, 4);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // PCM
  PutLe(h + 22, 2, 2);  // stereo
  PutLe(h + 24, pc::AudioRate, 4);
  PutLe(h + 28, pc::AudioRate * 4, 4);
  PutLe(h + 32, 4, 2);
  PutLe(h + 34, 16, 2);
  std::memcpy(h + 36, "data", 4);
  PutLe(h + 40, data_bytes, 4);
  std::fseek(Outputs.wav, 0, SEEK_SET);
  std::fwrite(h, 1, sizeof h, Outputs.wav);
  std::fseek(Outputs.wav, 0, SEEK_END);
}

void Fail(const char* what, const char* path) {
  if (!Outputs.failed)
    std::fprintf(stderr, "relinfo: cannot write %s %s: %s\n", what, path, std::strerror(errno));
  Outputs.failed = true;
}

}  // namespace

bool ParseFrameSelection(const char* text, FrameSelection* selection, char* error, int error_size) {
  *selection = FrameSelection{};
  if (std::strcmp(text, "all") == 0) {
    selection->kind = FrameSelection::Kind::All;
    return true;
  }
  if (std::strncmp(text, "every:", 6) == 0) {
    char* end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text + 6, &end, 10);
    if (text[6] >= '0' && text[6] <= '9' && *end == 0 && n >= 1 && errno == 0) {
      selection->kind = FrameSelection::Kind::Every;
      selection->every = n;
      return true;
    }
  } else {
    selection->kind = FrameSelection::Kind::List;
    const char* p = text;
    while (*p) {
      char* end = nullptr;
      if (*p < '0' || *p > '9') break;
      errno = 0;
      unsigned long long n = std::strtoull(p, &end, 10);
      if (errno != 0 || selection->list_count == PngListLimit) break;
      selection->list[selection->list_count++] = n;
      p = end;
      if (*p == ',' && p[1])
        ++p;
      else if (*p)
        break;
    }
    if (*p == 0 && selection->list_count > 0) return true;
  }
  std::snprintf(error, error_size,
                "bad frame list \"%s\" (want all, every:N or frame numbers like 1,5,9)", text);
  *selection = FrameSelection{};
  return false;
}

bool FrameSelected(const FrameSelection& s, uint64_t number) {
  switch (s.kind) {
    case FrameSelection::Kind::None:
      return false;
    case FrameSelection::Kind::All:
      return true;
    case FrameSelection::Kind::Every:
      return number % s.every == 0;
    case FrameSelection::Kind::List:
      for (int i = 0; i < s.list_count; ++i)
        if (s.list[i] == number) return true;
      return false;
  }
  return false;
}

namespace {

void OnFrame(const pc::FrameInfo& frame, void*) {
  LogFrame(frame);
  if (!FrameSelected(Outputs.png, frame.number)) return;
  int width, height;
  const uint8_t* rgb = pc::Picture(&width, &height);
  SaveFramePng(frame.number, rgb, width, height);
}

void OnAudio(const int16_t* samples, int frames, void*) {
  WriteWavSamples(samples, frames);
}

}  // namespace

bool OpenOutputs(const OutputOptions& config) {
  Outputs = OutputsRecord{};
  char error[200];
  if (config.png_dir || config.png_frames) {
    if (!config.png_dir || !config.png_frames) {
      std::fprintf(stderr, "relinfo: --png-dir and --png-frames go together\n");
      return false;
    }
    if (!ParseFrameSelection(config.png_frames, &Outputs.png, error, sizeof error)) {
      std::fprintf(stderr, "relinfo: %s\n", error);
      return false;
    }
    std::snprintf(Outputs.png_dir, sizeof Outputs.png_dir, "%s", config.png_dir);
  }
  if (config.frame_log) {
    Outputs.frame_log = std::fopen(config.frame_log, "w");
    if (!Outputs.frame_log) {
      std::fprintf(stderr, "relinfo: cannot create frame log %s: %s\n", config.frame_log,
                   std::strerror(errno));
      return false;
    }
    std::fprintf(Outputs.frame_log, "# frame t_us start preset split crc32\n");
  }
  if (config.wav) {
    Outputs.wav = std::fopen(config.wav, "wb+");
    if (!Outputs.wav) {
      std::fprintf(stderr, "relinfo: cannot create %s: %s\n", config.wav, std::strerror(errno));
      CloseOutputs();
      return false;
    }
    std::snprintf(Outputs.wav_path, sizeof Outputs.wav_path, "%s", config.wav);
    WriteWavHeader();
  }
  Outputs.frame_hooked = Outputs.frame_log || Outputs.png.kind != FrameSelection::Kind::None;
  if (Outputs.frame_hooked) pc::SetFrameHook(OnFrame, nullptr);
  if (Outputs.wav) pc::SetAudioHook(OnAudio, nullptr);
  return true;
}

void CloseOutputs() {
  if (Outputs.frame_hooked) pc::SetFrameHook(nullptr, nullptr);
  if (Outputs.wav) pc::SetAudioHook(nullptr, nullptr);
  Outputs.frame_hooked = false;
  if (Outputs.frame_log) {
    if (std::fclose(Outputs.frame_log) != 0) Fail("frame log", "");
    Outputs.frame_log = nullptr;
  }
  if (Outputs.wav) {
    WriteWavHeader();
    if (std::ferror(Outputs.wav) || std::fclose(Outputs.wav) != 0)
      Fail("WAV file", Outputs.wav_path);
    Outputs.wav = nullptr;
  }
}

void LogFrame(const pc::FrameInfo& f) {
  if (!Outputs.frame_log) return;
  std::fprintf(Outputs.frame_log, "%llu %llu %u %u %u %08x\n",
               static_cast<unsigned long long>(f.number), static_cast<unsigned long long>(f.t_us),
               f.start, f.preset, f.split, f.crc);
}

bool WritePng(const char* path, const uint8_t* rgb, int width, int height) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(path);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

void SaveFramePng(uint64_t number, const uint8_t* rgb, int width, int height) {
  if (!FrameSelected(Outputs.png, number)) return;
  char path[PathLimit + 32];
  std::snprintf(path, sizeof path, "%s/frame-%06llu.png", Outputs.png_dir,
                static_cast<unsigned long long>(number));
  if (!WritePng(path, rgb, width, height)) Fail("PNG", path);
}

void WriteWavSamples(const int16_t* samples, int frames) {
  if (!Outputs.wav || frames <= 0) return;
  // Little-endian 16-bit samples, as the host stores them on x86 and ARM.
  if (std::fwrite(samples, 4, static_cast<size_t>(frames), Outputs.wav) !=
      static_cast<size_t>(frames)) {
    Fail("WAV file", Outputs.wav_path);
    return;
  }
  Outputs.wav_frames += static_cast<uint64_t>(frames);
}

}  // namespace relinfo
