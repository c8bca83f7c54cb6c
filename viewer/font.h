// Installs the viewer's own 8x16 font in character generator block 0.
#pragma once

#include <cstdint>

namespace viewer {

constexpr int FontGlyphs = 256;
constexpr int FontHeight = 16;

// Loads all 256 glyphs of `font` (4,096 bytes, glyph g at 16g) without recalculating the
// character height; takes effect at once for every cell on the screen.
void InstallViewerFont(const uint8_t* font);

}  // namespace viewer
