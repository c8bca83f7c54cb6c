// The emulated BIOS's standard 8x16 font (code page 437), generated at build time from the
// Terminus font by pc/tools/stdfont_gen.cpp.
#pragma once

#include <cstdint>

namespace pc {
constexpr int StandardFontSize = 256 * 16;
extern const uint8_t StandardFont[StandardFontSize];
}  // namespace pc
