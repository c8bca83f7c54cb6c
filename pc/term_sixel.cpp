// libsixel with a fixed palette: the picture turned into 8-bit palette indices (a text-mode
// picture holds only its 16 attribute colours), then encoded, without dithering.
#include "pc/term_sixel.h"

#include <sixel/sixel.h>

#include <cstring>

namespace pc::term_sixel {

namespace {

constexpr int PaletteSize = 16;
constexpr int MaxWidth = 720;
constexpr int MaxHeight = 400;

struct SixelRecord {
  sixel_output_t* output = nullptr;
  sixel_dither_t* dither = nullptr;
  uint8_t indices[MaxWidth * MaxHeight] = {};
  uint8_t smaller[MaxWidth * MaxHeight * 3] = {};
  char* out = nullptr;
  size_t room = 0, used = 0;
  bool overflow = false;
};
SixelRecord Sixel;

int Collect(char* data, int size, void*) {
  size_t n = static_cast<size_t>(size);
  if (Sixel.used + n > Sixel.room) {
    Sixel.overflow = true;
    return 0;
  }
  std::memcpy(Sixel.out + Sixel.used, data, n);
  Sixel.used += n;
  return size;
}

uint8_t Nearest(uint32_t rgb, const uint32_t* colours) {
  int best = 0;
  long best_d = -1;
  for (int i = 0; i < PaletteSize; ++i) {
    long d = 0;
    for (int s = 0; s <= 16; s += 8) {
      long a = rgb >> s & 0xFF, b = colours[i] >> s & 0xFF;
      d += (a - b) * (a - b);
    }
    if (best_d < 0 || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

bool Open() {
  Close();
  if (SIXEL_FAILED(sixel_output_new(&Sixel.output, Collect, nullptr, nullptr))) return false;
  if (SIXEL_FAILED(sixel_dither_new(&Sixel.dither, PaletteSize, nullptr))) {
    Close();
    return false;
  }
  sixel_dither_set_pixelformat(Sixel.dither, SIXEL_PIXELFORMAT_PAL8);
  sixel_dither_set_diffusion_type(Sixel.dither, SIXEL_DIFFUSE_NONE);
  sixel_output_set_encode_policy(Sixel.output, SIXEL_ENCODEPOLICY_FAST);
  return true;
}

void Close() {
  if (Sixel.dither) sixel_dither_unref(Sixel.dither);
  if (Sixel.output) sixel_output_unref(Sixel.output);
  Sixel.dither = nullptr;
  Sixel.output = nullptr;
}

size_t Encode(const uint8_t* rgb, int width, int first, int last, const uint32_t* colours,
              char* out, size_t room) {
  if (!Sixel.output || width > MaxWidth || first < 0 || last >= MaxHeight || last < first) return 0;
  unsigned char palette[PaletteSize * 3];
  for (int i = 0; i < PaletteSize; ++i) {
    palette[i * 3] = static_cast<unsigned char>(colours[i] >> 16);
    palette[i * 3 + 1] = static_cast<unsigned char>(colours[i] >> 8);
    palette[i * 3 + 2] = static_cast<unsigned char>(colours[i]);
  }
  sixel_dither_set_palette(Sixel.dither, palette);
  const int height = last - first + 1;
  uint32_t cached_rgb = 0xFFFFFFFF;
  uint8_t cached_index = 0;
  const uint8_t* p = rgb + static_cast<size_t>(first) * width * 3;
  for (int i = 0; i < width * height; ++i, p += 3) {
    uint32_t c = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    if (c != cached_rgb) {
      cached_rgb = c;
      cached_index = Nearest(c, colours);
    }
    Sixel.indices[i] = cached_index;
  }
  Sixel.out = out;
  Sixel.room = room;
  Sixel.used = 0;
  Sixel.overflow = false;
  if (SIXEL_FAILED(sixel_encode(Sixel.indices, width, height, 8, Sixel.dither, Sixel.output)) ||
      Sixel.overflow)
    return 0;
  return Sixel.used;
}

const uint8_t* Smaller(const uint8_t* rgb, int width, int height, int to_width, int to_height) {
  to_width = to_width < 1 ? 1 : to_width > MaxWidth ? MaxWidth : to_width;
  to_height = to_height < 1 ? 1 : to_height > MaxHeight ? MaxHeight : to_height;
  for (int y = 0; y < to_height; ++y) {
    const uint8_t* from_row = rgb + static_cast<size_t>(y * height / to_height) * width * 3;
    uint8_t* to = Sixel.smaller + static_cast<size_t>(y) * to_width * 3;
    for (int x = 0; x < to_width; ++x, to += 3)
      std::memcpy(to, from_row + (x * width / to_width) * 3, 3);
  }
  return Sixel.smaller;
}

}  // namespace pc::term_sixel
