// The window's picture without a renderer, for machines with no graphics card: the picture is
// copied onto the window's own surface (X11's shared-memory image) and only the rows that
// changed since the last showing are sent to the display. A renderer would clear, copy and send
// the whole window at every showing, which on the CPU costs more than the emulation itself.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace pc::sdl_window_surface {

// Starts showing on `window`'s surface a picture of `width` x `height` pixels in `pixels`
// (SDL_PIXELFORMAT_RGB888, rows `width` apart), fitted to the window at its aspect ratio;
// with `integer_scale`, by a whole factor of at least 1 of `logical_width` x `logical_height`.
// `linear`: scaled pictures are filtered, else nearest. False with SDL's error when the surface
// cannot be had.
bool Start(SDL_Window* window, uint32_t* pixels, int width, int height, int logical_width,
           int logical_height, bool integer_scale, bool linear);
void Stop();

// Rows [first, last] of the picture changed.
void RowsChanged(int first, int last);
// The whole window is shown again at the next showing (exposed, resized).
void ShowAllNext();
// Sends what changed since the last showing to the window.
void Show();

}  // namespace pc::sdl_window_surface
