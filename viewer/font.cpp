// The viewer font upload through the video BIOS user-font service (AX=1100h).

#include "viewer/font.h"

#include "pc/pc.h"

namespace viewer {

void InstallViewerFont(const uint8_t* font) {
  pc::BiosLoadUserFont(font, FontGlyphs, 0, FontHeight, 0);
}

}  // namespace viewer
