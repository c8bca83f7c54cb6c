// A wall file as any bytes, read three ways: as the door reads it through the host's DOS
// text-mode file operations (at most l characters a line, the rest skipped), through the one
// reader of the wall file, and by the web view with the same line length. All three must show
// the same ten lines.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorhost/host/host_ops.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/web/web_wall.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

namespace {

constexpr int slot_size = 80;

struct Place {
  std::string dir, wall, settings;
};

const Place& place() {
  static Place made = [] {
    Place p;
    char pattern[] = "/tmp/zvk-fuzz-wall-XXXXXX";
    require(mkdtemp(pattern) != nullptr, "a temporary directory");
    p.dir = pattern;
    p.wall = p.dir + "/ZVK!LINE.DAT";
    p.settings = p.dir + "/zvkline.ini";
    return p;
  }();
  return made;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "the input file can be written");
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

// The door's loop over the host's file operations, one slot at a time.
void door_reading(const char* path, int length, char (&slots)[web_wall::line_count][slot_size]) {
  std::memset(slots, 0, sizeof slots);
  void* file = host_ops::fopen_op(path, "r");
  require(file != nullptr, "the door opens a regular wall file");
  for (auto& slot : slots) {
    for (;;) {
      int c = host_ops::fgetc_op(file) & 0xFF;
      if (host_ops::feof_op(file) != 0) break;
      if (c == '\n') break;
      if (static_cast<int>(std::strlen(slot)) >= length) {
        for (;;) {
          int rest = host_ops::fgetc_op(file) & 0xFF;
          if (host_ops::feof_op(file) != 0 || rest == '\n') break;
        }
        break;
      }
      size_t at = std::strlen(slot);
      if (c != 0) slot[at] = static_cast<char>(c);
    }
  }
  host_ops::fclose_op(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Place& p = place();
  int length = data[0] % slot_size;  // the door's line length, 0..79
  write_file(p.wall, data + 1, size - 1);
  std::string settings = "l = " + std::to_string(length) + "\n";
  write_file(p.settings, reinterpret_cast<const uint8_t*>(settings.data()), settings.size());

  static char door[web_wall::line_count][slot_size];
  door_reading(p.wall.c_str(), length, door);

  static wall_lock::Wall shared;
  bool missing = true;
  char reason[128];
  require(wall_lock::read_wall(p.wall.c_str(), shared, missing, reason, sizeof reason),
          "the shared reader reads a regular file");
  require(!missing, "the file is there");

  web_wall::reset(p.dir.c_str(), p.settings.c_str());
  web_wall::refresh();
  require(web_wall::wall.present && !web_wall::wall.unavailable, "the web view reads the file");
  require(web_wall::wall.width == length, "the web view takes the door's line length");

  for (int n = 0; n < web_wall::line_count; ++n) {
    std::string cut(shared.lines[n], std::strlen(shared.lines[n]));
    cut = cut.substr(0, static_cast<size_t>(length));
    require(cut == door[n], "the shared reader agrees with the door");
    require(std::strcmp(web_wall::wall.lines[n], door[n]) == 0,
            "the web view agrees with the door");
  }
  return 0;
}
