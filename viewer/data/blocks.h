// The viewer's built-in blocks, generated at build time from the sources in this folder.
#pragma once

#include <cstdint>

constexpr int ViewerFontSize = 4096;     // 256 glyphs x 16 scan lines
constexpr int MusicModuleSize = 15411;   // HSC-Tracker: 128 instruments, order list, 12 patterns
constexpr int StatusRowSize = 160;       // 80 cells
constexpr int ClosingScreenSize = 1920;  // 12 rows of 80 cells
constexpr int DocumentRows = 125;
constexpr int DocumentSize = DocumentRows * 160 + 2 + 1;  // rows, end cell, closing byte

extern const uint8_t ViewerFont[ViewerFontSize];
extern const uint8_t MusicModule[MusicModuleSize];
extern const uint8_t StatusRow[StatusRowSize];
extern const uint8_t ClosingScreen[ClosingScreenSize];
extern const uint8_t Document[DocumentSize];
