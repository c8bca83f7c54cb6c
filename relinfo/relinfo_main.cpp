// relinfo's program: reads the command line, exports the built-in blocks or the web page, or
// powers on the emulated PC, runs the viewer's DOS program on it and, in a window run, prints
// the final page.
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "pc/frontend.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "relinfo/cli.h"
#include "relinfo/closing_print.h"
#include "relinfo/page_files.h"
#include "version/version.h"
#include "viewer/data/blocks.h"
#include "viewer/viewer_main.h"

namespace {

struct Block {
  const char* name;
  const uint8_t* data;
  size_t size;
};

// Writes beside the target and renames, so an interrupted export leaves no torn file.
bool WriteFileAtomically(const char* dir, const Block& block) {
  char path[relinfo::PathLimit], temp[relinfo::PathLimit + 8];
  std::snprintf(path, sizeof path, "%s/%s", dir, block.name);
  std::snprintf(temp, sizeof temp, "%s.tmp", path);
  FILE* file = std::fopen(temp, "wb");
  bool ok = file && std::fwrite(block.data, 1, block.size, file) == block.size;
  if (file) ok = (std::fflush(file) == 0 && fsync(fileno(file)) == 0) && ok;
  if (file) ok = std::fclose(file) == 0 && ok;
  if (ok) ok = std::rename(temp, path) == 0;
  if (!ok) {
    std::fprintf(stderr, "relinfo: cannot write %s: %s\n", path, std::strerror(errno));
    std::remove(temp);
  }
  return ok;
}

// The folder `dir`, made if it is not there; 0, or the exit code with the message printed.
int MakeFolder(const char* dir) {
  struct stat info;
  if (stat(dir, &info) != 0) {
    if (mkdir(dir, 0777) != 0) {
      std::fprintf(stderr, "relinfo: cannot create %s: %s\n", dir, std::strerror(errno));
      return 1;
    }
  } else if (!S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "relinfo: %s is not a folder\n", dir);
    return 2;
  }
  return 0;
}

int Export(const char* dir) {
  if (int code = MakeFolder(dir)) return code;
  const Block blocks[] = {
      {"font.f16", ViewerFont, sizeof ViewerFont},
      {"music.hsc", MusicModule, sizeof MusicModule},
      {"status.bin", StatusRow, sizeof StatusRow},
      {"closing.bin", ClosingScreen, sizeof ClosingScreen},
      {"document.bin", Document, sizeof Document},
  };
  for (const Block& b : blocks)
    if (!WriteFileAtomically(dir, b)) return 1;
  return 0;
}

// The page as a static folder: index.html, its scripts, the WebAssembly.
int ExportWeb(const char* dir) {
  if (relinfo_page::embedded_count == 0) {
    std::fprintf(stderr,
                 "relinfo: this relinfo was built without its web page (its build found no "
                 "emscripten; scripts/packages/wasm.txt lists it)\n");
    return 1;
  }
  if (int code = MakeFolder(dir)) return code;
  for (int i = 0; i < relinfo_page::embedded_count; ++i) {
    const relinfo_page::Asset& file = relinfo_page::embedded[i];
    if (!WriteFileAtomically(dir, Block{file.path + 1, file.data, file.size})) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static relinfo::RelinfoOptions options;
  if (!relinfo::ParseCommandLine(argc, argv, &options)) return 2;
  if (options.help) {
    relinfo::PrintUsage();
    return 0;
  }
  if (options.version) {
    std::printf("relinfo %s\n", zvk_version::text);
    return 0;
  }
  if (options.export_dir) return Export(options.export_dir);
  if (options.export_web_dir) return ExportWeb(options.export_web_dir);
  pc::MachineConfig& config = options.machine;
  if (!options.frontend_given) {
    if (pc::DisplayAvailable()) {
      config.frontend = "sdl";
    } else if (isatty(STDOUT_FILENO)) {
      config.frontend = "term";
    } else {
      std::fprintf(stderr,
                   "relinfo: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset "
                   "or unusable) and standard output is no terminal.\nRun it without a window: "
                   "relinfo --frontend headless [--frame-log FILE] [--png-dir DIR --png-frames "
                   "LIST] [--wav FILE], or as a BBS door: relinfo --frontend term\n");
      return 2;
    }
  }
  // The frontend and the options are checked before anything on disk is touched; an output
  // that cannot be opened or written is code 1, a frontend that cannot open is code 2.
  if (!pc::CheckFrontend(config)) return 2;
  if (!relinfo::OpenOutputs(options.outputs)) return relinfo::Outputs.failed ? 1 : 2;
  if (!pc::PowerOn(config)) {
    relinfo::AbandonOutputs();
    return 2;
  }
  if (!relinfo::BeginOutputs()) {
    pc::PowerOff();
    return 1;
  }
  int code = pc::RunProgram(ViewerMain);
  bool window = std::strcmp(config.frontend, "sdl") == 0;
  bool headless = std::strcmp(config.frontend, "headless") == 0;
  bool finished = !pc::RunWasCut();
  uint64_t frames = pc::FrameNumber();
  uint64_t run_us = pc::NowMicros();
  pc::CursorView cursor = pc::Cursor();
  static uint8_t page[pc::TextCells * 2];
  std::memcpy(page, pc::TextView(), sizeof page);
  pc::PowerOff();
  relinfo::CloseOutputs();
  if (relinfo::Outputs.failed) return 1;
  if (headless) {
    static char summary[3 * relinfo::PathLimit + 256];
    // PowerOff may compose one frame more; the frame log has counted it.
    if (relinfo::Outputs.frames_logged > frames) frames = relinfo::Outputs.frames_logged;
    relinfo::DescribeOutputs(frames, run_us, summary, sizeof summary);
    std::fprintf(stderr, "%s\n", summary);
  }
  if (finished && (options.print_screen || (window && isatty(STDOUT_FILENO)))) {
    std::setlocale(LC_ALL, "");
    relinfo::PrintTextPage(stdout, page, cursor.row, nl_langinfo(CODESET));
  }
  return code;
}
