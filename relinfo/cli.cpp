// Parses and checks relinfo's options before anything runs, so a mistake never starts a run.
#include "relinfo/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/key_script.h"
#include "pc/music.h"

namespace relinfo {

namespace {

void ReportTooLong(const char* what) {
  std::fprintf(stderr, "relinfo: %s is too long (at most %d bytes)\n", what, KeyScriptLongest);
}

// Reads an @FILE key script. Only a regular file is read, so a FIFO or a device never blocks
// or streams for ever.
bool ReadKeyFile(const char* path, char* out) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::fprintf(stderr, "relinfo: cannot read key script %s: %s\n", path, std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "relinfo: key script %s is not a regular file\n", path);
    close(fd);
    return false;
  }
  // One byte more than the limit is read, to tell a script of the longest length from a longer one.
  size_t n = 0;
  bool failed = false;
  while (n <= static_cast<size_t>(KeyScriptLongest)) {
    ssize_t got = read(fd, out + n, static_cast<size_t>(KeyScriptLongest) + 1 - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      failed = got < 0;
      break;
    }
    n += static_cast<size_t>(got);
  }
  const int e = errno;
  close(fd);
  if (failed) {
    std::fprintf(stderr, "relinfo: cannot read key script %s: %s\n", path, std::strerror(e));
    return false;
  }
  if (n > static_cast<size_t>(KeyScriptLongest)) {
    char what[PathLimit + 16];
    std::snprintf(what, sizeof what, "key script %s", path);
    ReportTooLong(what);
    return false;
  }
  out[n] = 0;
  return true;
}

bool OneOf(const char* v, const char* a, const char* b, const char* c = nullptr) {
  return std::strcmp(v, a) == 0 || std::strcmp(v, b) == 0 || (c && std::strcmp(v, c) == 0);
}

}  // namespace

void PrintUsage() {
  std::printf(
      "usage: relinfo [--frontend sdl|term|headless] [--keys SCRIPT|@FILE] [--frame-log FILE]\n"
      "               [--png-dir DIR --png-frames all|every:N|N,N,...] [--wav FILE]\n"
      "               [--export DIR] [--export-web DIR] [--scale N] [--fullscreen] [--mute]\n"
      "               [--8dot] [--opl nuked|dosbox|mame] [--print-screen] [--charset utf8|cp437]\n"
      "               [--colours truecolor|palette|ansi16] [--graphics cells|sixel|auto]\n"
      "       relinfo --help | --version\n"
      "Shows the release information on an emulated VGA text screen.\n"
      "  --frontend     sdl: a window (the default when a display is there); term: this\n"
      "                 terminal, or a BBS door's standard input and output (the default\n"
      "                 without a display); headless: none, on a virtual clock\n"
      "  --keys         key script: NNNms waits, a key name (Esc Up Down PgUp PgDn Home End\n"
      "                 Shift KP1..KP9, letters) taps it, Name:NNNms holds it\n"
      "  --frame-log    one line per frame: frame t_us start preset split crc32\n"
      "  --png-dir      folder for frame-NNNNNN.png images of the frames in --png-frames\n"
      "  --wav          the music as heard, 16-bit stereo PCM at 49,716 Hz\n"
      "  --export       writes the built-in blocks (font.f16, music.hsc, status.bin,\n"
      "                 closing.bin, document.bin) to DIR and exits\n"
      "  --export-web   writes the show as a static web page (index.html, the JS, the\n"
      "                 WebAssembly) to DIR, for any web server, and exits\n"
      "  --scale N      square pixels at N times 720x400 instead of 4:3 at 720x540\n"
      "  --fullscreen   start in full screen (Alt+Enter toggles)\n"
      "  --mute         no sound\n"
      "  --8dot         8-dot character cells (640x400) instead of the VGA's 9\n"
      "  --opl          the music's OPL emulator: nuked (Nuked OPL3, the default), dosbox\n"
      "                 (the DOSBox team's) or mame (Tatsuyuki Satoh's fmopl from MAME)\n"
      "  --print-screen print the final page to stdout even when it is not a terminal\n"
      "  --charset      term: utf8 (code page 437 as Unicode, the default) or cp437 (the\n"
      "                 bytes themselves, for SyncTERM and BBS callers)\n"
      "  --colours      term: truecolor (24-bit from the DAC), palette (16 colours, the DAC\n"
      "                 mirrored into the terminal's palette) or ansi16 (the nearest of 16);\n"
      "                 by default from COLORTERM and the terminal\n"
      "  --graphics     term: cells (the default), sixel (the 720x400 picture), or auto\n"
      "                 (sixel where the terminal says it shows sixel images)\n");
}

bool ParseCommandLine(int argc, char** argv, RelinfoOptions* o) {
  pc::MachineConfig& m = o->machine;
  OutputOptions& out = o->outputs;
  m.frontend = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    char name[32] = {};
    const char* eq = std::strchr(arg, '=');
    if (std::strncmp(arg, "--", 2) == 0 && eq && eq - arg < static_cast<int>(sizeof name)) {
      std::memcpy(name, arg, static_cast<size_t>(eq - arg));
      value = eq + 1;
    } else {
      std::snprintf(name, sizeof name, "%s", arg);
    }
    auto flag = [&](const char* n) { return std::strcmp(name, n) == 0; };
    auto take = [&]() -> const char* {
      if (value) return value;
      if (i + 1 < argc) return argv[++i];
      std::fprintf(stderr, "relinfo: %s needs a value (see --help)\n", name);
      return nullptr;
    };
    const bool on_off = flag("--help") || flag("-h") || flag("--version") || flag("--fullscreen") ||
                        flag("--mute") || flag("--8dot") || flag("--print-screen");
    if (on_off && value) {
      std::fprintf(stderr, "relinfo: %s takes no value; leave out \"=%s\" (see --help)\n", name,
                   value);
      return false;
    }
    if (flag("--help") || flag("-h")) {
      o->help = true;
    } else if (flag("--version")) {
      o->version = true;
    } else if (flag("--fullscreen")) {
      m.fullscreen = true;
    } else if (flag("--mute")) {
      m.mute = true;
    } else if (flag("--8dot")) {
      m.cell_width = 8;
    } else if (flag("--print-screen")) {
      o->print_screen = true;
    } else if (flag("--frontend")) {
      const char* v = take();
      if (!v) return false;
      if (!OneOf(v, "sdl", "term", "headless")) {
        std::fprintf(stderr, "relinfo: unknown frontend \"%s\" (use sdl, term or headless)\n", v);
        return false;
      }
      std::snprintf(o->frontend_name, sizeof o->frontend_name, "%s", v);
      m.frontend = o->frontend_name;
      o->frontend_given = true;
    } else if (flag("--opl")) {
      const char* v = take();
      if (!v) return false;
      pc::music::Emulator emulator;
      if (!pc::music::FindEmulator(v, &emulator)) {
        std::fprintf(stderr, "relinfo: unknown OPL emulator \"%s\" (use %s)\n", v,
                     pc::music::EmulatorNames);
        return false;
      }
      m.opl = v;
    } else if (flag("--charset")) {
      if (!(m.charset = take())) return false;
      if (!OneOf(m.charset, "utf8", "cp437")) {
        std::fprintf(stderr, "relinfo: unknown charset \"%s\" (use utf8 or cp437)\n", m.charset);
        return false;
      }
    } else if (flag("--colours") || flag("--colors")) {
      if (!(m.colours = take())) return false;
      if (!OneOf(m.colours, "truecolor", "palette", "ansi16")) {
        std::fprintf(stderr,
                     "relinfo: unknown colour mode \"%s\" (use truecolor, palette or ansi16)\n",
                     m.colours);
        return false;
      }
    } else if (flag("--graphics")) {
      if (!(m.graphics = take())) return false;
      if (!OneOf(m.graphics, "cells", "sixel", "auto")) {
        std::fprintf(stderr, "relinfo: unknown graphics \"%s\" (use cells, sixel or auto)\n",
                     m.graphics);
        return false;
      }
    } else if (flag("--keys")) {
      const char* v = take();
      if (!v) return false;
      if (v[0] == '@') {
        if (!ReadKeyFile(v + 1, o->key_text)) return false;
      } else {
        if (std::strlen(v) > static_cast<size_t>(KeyScriptLongest)) {
          ReportTooLong("the key script");
          return false;
        }
        std::snprintf(o->key_text, sizeof o->key_text, "%s", v);
      }
      m.key_script = o->key_text;
    } else if (flag("--frame-log")) {
      if (!(out.frame_log = take())) return false;
    } else if (flag("--png-dir")) {
      if (!(out.png_dir = take())) return false;
    } else if (flag("--png-frames")) {
      if (!(out.png_frames = take())) return false;
    } else if (flag("--wav")) {
      if (!(out.wav = take())) return false;
    } else if (flag("--export")) {
      if (!(o->export_dir = take())) return false;
    } else if (flag("--export-web")) {
      if (!(o->export_web_dir = take())) return false;
    } else if (flag("--scale")) {
      const char* v = take();
      if (!v) return false;
      char* end = nullptr;
      long n = std::strtol(v, &end, 10);
      if (*v == 0 || *end != 0 || n < 1 || n > 8) {
        std::fprintf(stderr, "relinfo: --scale wants a whole number from 1 to 8, not \"%s\"\n", v);
        return false;
      }
      m.scale = static_cast<int>(n);
    } else {
      std::fprintf(stderr, "relinfo: unknown option \"%s\" (see --help)\n", arg);
      return false;
    }
  }
  if (o->help || o->version || o->export_dir || o->export_web_dir) return true;
  static pc::KeyScript check;
  char error[pc::KeyScriptErrorSize];
  if (m.key_script && !pc::ParseKeyScript(m.key_script, &check, error, sizeof error)) {
    std::fprintf(stderr, "relinfo: %s\n", error);
    return false;
  }
  if ((out.png_dir != nullptr) != (out.png_frames != nullptr)) {
    std::fprintf(stderr, "relinfo: --png-dir and --png-frames go together\n");
    return false;
  }
  if (out.png_frames) {
    static FrameSelection selection;
    char why[200];
    if (!ParseFrameSelection(out.png_frames, &selection, why, sizeof why)) {
      std::fprintf(stderr, "relinfo: %s\n", why);
      return false;
    }
  }
  return true;
}

}  // namespace relinfo
