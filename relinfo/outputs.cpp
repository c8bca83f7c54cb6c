// The frame log, PNG frames (png_frames.cpp) and the WAV writer. Files are opened before the run
// without truncating anything, so a run that cannot start changes nothing on disk. The first
// failure to write is reported once, naming the file, and stops the run; the WAV header always
// counts the samples the file holds.
#include "relinfo/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pc/music.h"

namespace relinfo {

OutputsRecord Outputs;

namespace {

constexpr uint64_t WavDataLimit = 0xFFFFFFFFull - 36;  // the RIFF sizes are 32-bit
constexpr int ReasonSize = 200;

void PutLe(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void WavHeader(uint8_t (&h)[WavHeaderBytes]) {
  std::memset(h, 0, sizeof h);
  std::memcpy(h, "RIFF", 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  const uint32_t data_bytes = static_cast<uint32_t>(Outputs.wav_bytes);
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
}

// Writes all of `bytes` at the file position; gives how many were written before an error.
size_t WriteAll(int fd, const void* data, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = write(fd, static_cast<const uint8_t*>(data) + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

bool RewriteWavHeader() {
  uint8_t h[WavHeaderBytes];
  WavHeader(h);
  return pwrite(Outputs.wav, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
}

bool IsRegular(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void Fail(const char* what, const char* path, const char* reason) {
  if (!Outputs.failed)
    std::fprintf(stderr, "relinfo: cannot write %s %s: %s\n", what, path, reason);
  Outputs.failed = true;
}

void FailErrno(const char* what, const char* path) {
  Fail(what, path, std::strerror(errno));
}

// Opens `path` for writing, creating it if it is not there; an existing file keeps its
// contents until BeginOutputs. A FIFO that nobody reads is refused at once rather than waited
// for.
int OpenForWriting(const char* path, bool* created) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

bool OpenPngDir(const char* dir) {
  struct stat info;
  if (stat(dir, &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      std::fprintf(stderr, "relinfo: --png-dir %s is not a folder\n", dir);
      return false;
    }
  } else if (errno != ENOENT || mkdir(dir, 0777) != 0) {
    std::fprintf(stderr, "relinfo: cannot create the folder %s: %s\n", dir, std::strerror(errno));
    return false;
  } else {
    Outputs.png_dir_created = true;
  }
  if (access(dir, W_OK | X_OK) != 0) {
    std::fprintf(stderr, "relinfo: cannot write into the folder %s: %s\n", dir,
                 std::strerror(errno));
    return false;
  }
  std::snprintf(Outputs.png_dir, sizeof Outputs.png_dir, "%s", dir);
  return true;
}

bool OpenFrameLog(const char* path) {
  std::snprintf(Outputs.frame_log_path, sizeof Outputs.frame_log_path, "%s", path);
  int fd = OpenForWriting(path, &Outputs.frame_log_created);
  if (fd >= 0) Outputs.frame_log = fdopen(fd, "w");
  if (!Outputs.frame_log) {
    std::fprintf(stderr, "relinfo: cannot open the frame log %s: %s\n", path, std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  return true;
}

bool OpenWav(const char* path) {
  std::snprintf(Outputs.wav_path, sizeof Outputs.wav_path, "%s", path);
  Outputs.wav = OpenForWriting(path, &Outputs.wav_created);
  if (Outputs.wav < 0) {
    std::fprintf(stderr, "relinfo: cannot open the WAV file %s: %s\n", path, std::strerror(errno));
    return false;
  }
  if (lseek(Outputs.wav, 0, SEEK_CUR) < 0) {
    std::fprintf(stderr,
                 "relinfo: cannot write the WAV file %s: its header is rewritten as the music "
                 "grows, which needs a file, not a pipe\n",
                 path);
    return false;
  }
  return true;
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
      if (errno != 0) break;
      if (selection->list_count == PngListLimit) {
        std::snprintf(error, error_size, "too many frames in the frame list (at most %d)",
                      PngListLimit);
        *selection = FrameSelection{};
        return false;
      }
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
  if (FrameSelected(Outputs.png, frame.number)) {
    int width, height;
    const uint8_t* rgb = pc::Picture(&width, &height);
    SaveFramePng(frame.number, rgb, width, height);
  }
  if (Outputs.failed) pc::StopProgram(1);
}

void OnAudio(const int16_t* samples, int frames, void*) {
  WriteWavSamples(samples, frames);
  if (Outputs.failed) pc::StopProgram(1);
}

// The frame hook is set when frames are logged or saved; the audio hook when the music is
// recorded (the machine then renders it even for a frontend that plays none).
void Hook() {
  Outputs.frame_hooked = Outputs.frame_log || Outputs.png.kind != FrameSelection::Kind::None;
  if (Outputs.frame_hooked) pc::SetFrameHook(OnFrame, nullptr);
  Outputs.audio_hooked = Outputs.wav >= 0;
  if (Outputs.audio_hooked) pc::SetAudioHook(OnAudio, nullptr);
}

void Unhook() {
  if (Outputs.frame_hooked) pc::SetFrameHook(nullptr, nullptr);
  if (Outputs.audio_hooked) pc::SetAudioHook(nullptr, nullptr);
  Outputs.frame_hooked = Outputs.audio_hooked = false;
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
    if (PngFramesMissing()) {
      std::fprintf(stderr, "relinfo: %s\n", PngFramesMissing());
      return false;
    }
    if (!ParseFrameSelection(config.png_frames, &Outputs.png, error, sizeof error)) {
      std::fprintf(stderr, "relinfo: %s\n", error);
      return false;
    }
  }
  bool ok = (!config.png_dir || OpenPngDir(config.png_dir)) &&
            (!config.frame_log || OpenFrameLog(config.frame_log)) &&
            (!config.wav || OpenWav(config.wav));
  if (!ok) {
    AbandonOutputs();
    Outputs.failed = true;
  } else {
    Hook();
  }
  return ok;
}

bool BeginOutputs() {
  bool ok = true;
  if (Outputs.wav >= 0) {
    uint8_t h[WavHeaderBytes];
    WavHeader(h);
    ok = (!IsRegular(Outputs.wav) || ftruncate(Outputs.wav, 0) == 0) &&
         WriteAll(Outputs.wav, h, sizeof h) == sizeof h;
    if (!ok) FailErrno("the WAV file", Outputs.wav_path);
  }
  if (ok && Outputs.frame_log) {
    const int fd = fileno(Outputs.frame_log);
    ok = (!IsRegular(fd) || ftruncate(fd, 0) == 0) &&
         std::fprintf(Outputs.frame_log, "# frame t_us start preset split crc32\n") > 0;
    if (!ok) FailErrno("the frame log", Outputs.frame_log_path);
  }
  if (!ok) AbandonOutputs();
  return ok;
}

void AbandonOutputs() {
  Unhook();
  if (Outputs.frame_log) std::fclose(Outputs.frame_log);
  Outputs.frame_log = nullptr;
  if (Outputs.frame_log_created) unlink(Outputs.frame_log_path);
  if (Outputs.wav >= 0) close(Outputs.wav);
  Outputs.wav = -1;
  if (Outputs.wav_created) unlink(Outputs.wav_path);
  if (Outputs.png_dir_created) rmdir(Outputs.png_dir);
  Outputs.frame_log_created = Outputs.wav_created = Outputs.png_dir_created = false;
}

void CloseOutputs() {
  Unhook();
  if (Outputs.frame_log) {
    bool ok = std::fflush(Outputs.frame_log) == 0 && !std::ferror(Outputs.frame_log);
    const int e = errno;
    ok = std::fclose(Outputs.frame_log) == 0 && ok;
    if (!ok) {
      errno = e != 0 ? e : errno;
      FailErrno("the frame log", Outputs.frame_log_path);
    }
    Outputs.frame_log = nullptr;
  }
  if (Outputs.wav >= 0) {
    if (close(Outputs.wav) != 0) FailErrno("the WAV file", Outputs.wav_path);
    Outputs.wav = -1;
  }
}

void LogFrame(const pc::FrameInfo& f) {
  if (!Outputs.frame_log || Outputs.failed) return;
  if (std::fprintf(Outputs.frame_log, "%llu %llu %u %u %u %08x\n",
                   static_cast<unsigned long long>(f.number),
                   static_cast<unsigned long long>(f.t_us), f.start, f.preset, f.split, f.crc) < 0)
    FailErrno("the frame log", Outputs.frame_log_path);
  else
    ++Outputs.frames_logged;
}

void SaveFramePng(uint64_t number, const uint8_t* rgb, int width, int height) {
  if (Outputs.failed || !FrameSelected(Outputs.png, number)) return;
  char path[PathLimit + 32];
  std::snprintf(path, sizeof path, "%s/frame-%06llu.png", Outputs.png_dir,
                static_cast<unsigned long long>(number));
  char why[ReasonSize];
  if (!WritePng(path, rgb, width, height, why, sizeof why))
    Fail("the PNG frame", path, why);
  else
    ++Outputs.pngs_written;
}

void DescribeOutputs(uint64_t frames, uint64_t run_us, char* line, size_t line_size) {
  size_t used = 0;
  auto add = [&](const char* format, auto... values) {
    if (used >= line_size) return;
    int n = std::snprintf(line + used, line_size - used, format, values...);
    if (n > 0) used += static_cast<size_t>(n);
  };
  add("relinfo: %llu frames in %.1f s", static_cast<unsigned long long>(frames),
      static_cast<double>(run_us) / 1e6);
  const char* joint = "; ";
  if (Outputs.frame_log_path[0]) {
    add("%sframe log %s (%llu lines)", joint, Outputs.frame_log_path,
        static_cast<unsigned long long>(Outputs.frames_logged));
    joint = ", ";
  }
  if (Outputs.png_dir[0]) {
    add("%s%llu PNG frames in %s", joint, static_cast<unsigned long long>(Outputs.pngs_written),
        Outputs.png_dir);
    joint = ", ";
  }
  if (Outputs.wav_path[0]) {
    add("%sWAV %s (%.1f s)", joint, Outputs.wav_path,
        static_cast<double>(Outputs.wav_bytes / 4) / pc::AudioRate);
    joint = ", ";
  }
  if (joint[0] == ';') add("%s", "; nothing written (--frame-log, --png-dir, --wav)");
}

void WriteWavSamples(const int16_t* samples, int frames) {
  if (Outputs.wav < 0 || Outputs.failed || frames <= 0) return;
  const size_t bytes = static_cast<size_t>(frames) * 4;
  if (Outputs.wav_bytes + bytes > WavDataLimit) {
    Fail("the WAV file", Outputs.wav_path, "it would pass the 4 GiB that a WAV header can count");
    return;
  }
  // Little-endian 16-bit samples, as the host stores them on x86 and ARM.
  const size_t done = WriteAll(Outputs.wav, samples, bytes);
  const int e = errno;
  Outputs.wav_bytes += done / 4 * 4;
  // A stereo frame cut short by a full disk is cut off, so the data is whole frames.
  if (done % 4 != 0 && IsRegular(Outputs.wav))
    (void)!ftruncate(Outputs.wav, static_cast<off_t>(WavHeaderBytes + Outputs.wav_bytes));
  const bool header_ok = RewriteWavHeader();
  if (done < bytes) {
    errno = e;
    FailErrno("the WAV file", Outputs.wav_path);
  } else if (!header_ok) {
    FailErrno("the WAV file", Outputs.wav_path);
  }
}

}  // namespace relinfo
