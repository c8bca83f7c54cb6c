#include "pc/sdl_window_surface.h"

#include <algorithm>
#include <cmath>

namespace pc::sdl_window_surface {

namespace {

struct SurfaceRecord {
  SDL_Window* window = nullptr;
  SDL_Surface* picture = nullptr;  // wraps the caller's pixels
  int logical_width = 0, logical_height = 0;
  bool integer_scale = false;
  bool linear = false;
  int first_changed = 0, last_changed = -1;  // picture rows changed since the last showing
  bool show_all = true;
};
SurfaceRecord View;

// Where the picture goes in a window of `w` x `h`: centred at its aspect ratio, or at a whole
// factor, the way SDL's renderer places a picture of a logical size.
SDL_Rect Fit(int w, int h) {
  const int lw = View.logical_width, lh = View.logical_height;
  const float want = static_cast<float>(lw) / static_cast<float>(lh);
  const float real = static_cast<float>(w) / static_cast<float>(h);
  SDL_Rect place{0, 0, w, h};
  if (View.integer_scale) {
    float scale = want > real ? static_cast<float>(w / lw) : static_cast<float>(h / lh);
    scale = std::max(scale, 1.0f);
    place.w = static_cast<int>(std::floor(static_cast<float>(lw) * scale));
    place.h = static_cast<int>(std::floor(static_cast<float>(lh) * scale));
  } else if (std::fabs(want - real) < 0.0001f) {
    return place;
  } else if (want > real) {
    place.h = static_cast<int>(std::floor(static_cast<float>(lh) * static_cast<float>(w) / lw));
  } else {
    place.w = static_cast<int>(std::floor(static_cast<float>(lw) * static_cast<float>(h) / lh));
  }
  place.x = (w - place.w) / 2;
  place.y = (h - place.h) / 2;
  return place;
}

// The whole picture into `place` on `screen`, scaled.
void StretchPicture(SDL_Surface* screen, SDL_Rect place) {
  const bool inside = place.x >= 0 && place.y >= 0 && place.x + place.w <= screen->w &&
                      place.y + place.h <= screen->h;
  if (View.linear && inside && screen->format->format == View.picture->format->format) {
    SDL_SoftStretchLinear(View.picture, nullptr, screen, &place);
  } else {
    SDL_BlitScaled(View.picture, nullptr, screen, &place);
  }
}

}  // namespace

bool Start(SDL_Window* window, uint32_t* pixels, int width, int height, int logical_width,
           int logical_height, bool integer_scale, bool linear) {
  Stop();
  if (!SDL_GetWindowSurface(window)) return false;
  View.picture = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width, height, 32, width * 4,
                                                    SDL_PIXELFORMAT_RGB888);
  if (!View.picture) return false;
  View.window = window;
  View.logical_width = logical_width;
  View.logical_height = logical_height;
  View.integer_scale = integer_scale;
  View.linear = linear;
  return true;
}

void Stop() {
  if (View.picture) SDL_FreeSurface(View.picture);
  View = SurfaceRecord{};
}

void RowsChanged(int first, int last) {
  if (last < first) return;
  if (View.last_changed < View.first_changed) {
    View.first_changed = first;
    View.last_changed = last;
  } else {
    View.first_changed = std::min(View.first_changed, first);
    View.last_changed = std::max(View.last_changed, last);
  }
}

void ShowAllNext() {
  View.show_all = true;
}

void Show() {
  if (!View.picture) return;
  SDL_Surface* screen = SDL_GetWindowSurface(View.window);  // a new one after a resize
  if (!screen) return;
  const SDL_Rect place = Fit(screen->w, screen->h);
  const bool scaled = place.w != View.picture->w || place.h != View.picture->h;
  SDL_Rect sent{};
  if (View.show_all) {
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
    if (scaled) {
      StretchPicture(screen, place);
    } else {
      SDL_Rect to = place;
      SDL_BlitSurface(View.picture, nullptr, screen, &to);
    }
    sent = SDL_Rect{0, 0, screen->w, screen->h};
  } else if (View.last_changed >= View.first_changed) {
    if (scaled) {
      StretchPicture(screen, place);
      sent = place;
    } else {
      SDL_Rect rows{0, View.first_changed, View.picture->w,
                    View.last_changed - View.first_changed + 1};
      sent = SDL_Rect{place.x, place.y + rows.y, rows.w, rows.h};
      SDL_Rect to = sent;
      SDL_BlitSurface(View.picture, &rows, screen, &to);
    }
  } else {
    return;
  }
  const SDL_Rect whole{0, 0, screen->w, screen->h};
  SDL_Rect visible;
  if (SDL_IntersectRect(&sent, &whole, &visible))
    SDL_UpdateWindowSurfaceRects(View.window, &visible, 1);
  View.show_all = false;
  View.first_changed = 0;
  View.last_changed = -1;
}

}  // namespace pc::sdl_window_surface
