// The term frontend's pixel mode: bands of the emulated 720x400 picture as sixel images,
// encoded by libsixel with the frame's 16 attribute colours as the palette, and the picture
// made smaller for a terminal with fewer pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::term_sixel {

bool Open();  // false when libsixel cannot make its encoder
void Close();
// Encodes scan lines `first` to `last` of the `width`-pixel picture as one sixel image into
// `out` (`room` bytes); the pixels take the nearest of `colours` (16 24-bit RGB values). Gives
// the byte count, 0 on failure.
size_t Encode(const uint8_t* rgb, int width, int first, int last, const uint32_t* colours,
              char* out, size_t room);

// The `width` x `height` picture made smaller, to `to_width` x `to_height` pixels (nearest
// pixel, so that the 16 colours stay the picture's own); held until the next call.
const uint8_t* Smaller(const uint8_t* rgb, int width, int height, int to_width, int to_height);

}  // namespace pc::term_sixel
