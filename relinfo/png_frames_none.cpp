// A relinfo built without libpng (the browser's and node's): it refuses PNG frames before a run.
#include <cstdio>

#include "relinfo/outputs.h"

namespace relinfo {

const char* PngFramesMissing() {
  return "this relinfo is built without PNG frames (no libpng in a WebAssembly build); use the "
         "frame log's checksums, or the native relinfo";
}

bool WritePng(const char*, const uint8_t*, int, int, char* why, int why_size) {
  std::snprintf(why, why_size, "%s", PngFramesMissing());
  return false;
}

}  // namespace relinfo
