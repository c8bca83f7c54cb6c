// The sdl frontend: a window that shows the emulated screen at 4:3 (720x540 by default, rows
// scaled by area so they stay sharp, linear beyond) or in square pixels at an integer --scale,
// vsync, Alt+Enter for fullscreen, the music through the sound card, and the host's keys as set-1
// scan codes.
#include <SDL2/SDL.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "pc/frontend.h"
#include "pc/sdl_audio.h"
#include "pc/sdl_window_surface.h"

namespace pc {

namespace {

constexpr int MaxWidth = 80 * 9, MaxHeight = MaxWidth * 3 / 4;

struct SdlRecord {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* picture = nullptr;
  bool on_surface = false;  // no renderer: the picture goes onto the window's own surface
  uint32_t shown[MaxHeight * MaxWidth] = {};  // the picture as the texture takes it, at 4:3 or 1:1
  int out_height = 0;
  int width = 0, height = 0;
  int scale = 0;
  bool fullscreen = false;
  Uint64 last_present = 0;
  Uint64 present_interval = 0;
  bool dirty = false;
};
SdlRecord Sdl;

struct KeyMap {
  SDL_Scancode sdl;
  uint8_t scan;
  bool extended;
};
constexpr KeyMap Keys[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, 0x02, false},
    {SDL_SCANCODE_2, 0x03, false},
    {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false},
    {SDL_SCANCODE_5, 0x06, false},
    {SDL_SCANCODE_6, 0x07, false},
    {SDL_SCANCODE_7, 0x08, false},
    {SDL_SCANCODE_8, 0x09, false},
    {SDL_SCANCODE_9, 0x0A, false},
    {SDL_SCANCODE_0, 0x0B, false},
    {SDL_SCANCODE_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, 0x0D, false},
    {SDL_SCANCODE_BACKSPACE, 0x0E, false},
    {SDL_SCANCODE_TAB, 0x0F, false},
    {SDL_SCANCODE_Q, 0x10, false},
    {SDL_SCANCODE_W, 0x11, false},
    {SDL_SCANCODE_E, 0x12, false},
    {SDL_SCANCODE_R, 0x13, false},
    {SDL_SCANCODE_T, 0x14, false},
    {SDL_SCANCODE_Y, 0x15, false},
    {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_I, 0x17, false},
    {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false},
    {SDL_SCANCODE_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, 0x1D, false},
    {SDL_SCANCODE_A, 0x1E, false},
    {SDL_SCANCODE_S, 0x1F, false},
    {SDL_SCANCODE_D, 0x20, false},
    {SDL_SCANCODE_F, 0x21, false},
    {SDL_SCANCODE_G, 0x22, false},
    {SDL_SCANCODE_H, 0x23, false},
    {SDL_SCANCODE_J, 0x24, false},
    {SDL_SCANCODE_K, 0x25, false},
    {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_LSHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, 0x2B, false},
    {SDL_SCANCODE_Z, 0x2C, false},
    {SDL_SCANCODE_X, 0x2D, false},
    {SDL_SCANCODE_C, 0x2E, false},
    {SDL_SCANCODE_V, 0x2F, false},
    {SDL_SCANCODE_B, 0x30, false},
    {SDL_SCANCODE_N, 0x31, false},
    {SDL_SCANCODE_M, 0x32, false},
    {SDL_SCANCODE_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},
    {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, 0x3A, false},
    {SDL_SCANCODE_F1, 0x3B, false},
    {SDL_SCANCODE_F2, 0x3C, false},
    {SDL_SCANCODE_F3, 0x3D, false},
    {SDL_SCANCODE_F4, 0x3E, false},
    {SDL_SCANCODE_F5, 0x3F, false},
    {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false},
    {SDL_SCANCODE_F8, 0x42, false},
    {SDL_SCANCODE_F9, 0x43, false},
    {SDL_SCANCODE_F10, 0x44, false},
    {SDL_SCANCODE_KP_7, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, 0x4A, false},
    {SDL_SCANCODE_KP_4, 0x4B, false},
    {SDL_SCANCODE_KP_5, 0x4C, false},
    {SDL_SCANCODE_KP_6, 0x4D, false},
    {SDL_SCANCODE_KP_PLUS, 0x4E, false},
    {SDL_SCANCODE_KP_1, 0x4F, false},
    {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},
    {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},
    {SDL_SCANCODE_F11, 0x57, false},
    {SDL_SCANCODE_F12, 0x58, false},
    // Enhanced keys: the same codes after E0h.
    {SDL_SCANCODE_KP_ENTER, 0x1C, true},
    {SDL_SCANCODE_RCTRL, 0x1D, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_HOME, 0x47, true},
    {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, 0x53, true},
};

const KeyMap* FindKeyMap(SDL_Scancode code) {
  for (const KeyMap& k : Keys)
    if (k.sdl == code) return &k;
  return nullptr;
}

void Close() {
  sdl_audio::Close();
  sdl_window_surface::Stop();
  if (Sdl.picture) SDL_DestroyTexture(Sdl.picture);
  if (Sdl.renderer) SDL_DestroyRenderer(Sdl.renderer);
  if (Sdl.window) SDL_DestroyWindow(Sdl.window);
  if (SDL_WasInit(0)) SDL_Quit();
  Sdl = SdlRecord{};
}

// One row of 24-bit pixels into the texture's 32-bit form: each pixel read as one 32-bit word
// (the last one byte by byte, so nothing past the row is read).
void ConvertRow(const uint8_t* __restrict a, uint32_t* __restrict out, int n) {
  int i = 0;
  for (; i + 1 < n; ++i, a += 3) {
    uint32_t word;
    std::memcpy(&word, a, sizeof word);
    static_assert(std::endian::native == std::endian::little);
    out[i] = __builtin_bswap32(word) >> 8;
  }
  if (i < n) out[i] = uint32_t{a[0]} << 16 | uint32_t{a[1]} << 8 | a[2];
}

// Two rows blended by weights that add up to 256, then converted.
void BlendRow(const uint8_t* __restrict a, const uint8_t* __restrict b, uint32_t* __restrict out,
              int n, uint16_t wa, uint16_t wb) {
  uint8_t mixed[MaxWidth * 3];
  for (int i = 0; i < n * 3; ++i)
    mixed[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 128) >> 8);
  ConvertRow(mixed, out, n);
}

// The picture rows that changed, into `shown`. At 4:3 each output row averages the source rows
// it covers (area weights), so most rows stay sharp and only the rows on a boundary blend two
// source rows. Gives the output rows written.
SDL_Rect ShowRows(const uint8_t* rgb, int width, int height, int first_line, int last_line) {
  const size_t pitch = static_cast<size_t>(width) * 3;
  const int out_rows = Sdl.out_height;
  SDL_Rect rows{0, out_rows, width, 0};
  for (int j = 0; j < out_rows; ++j) {
    // Source interval [j*h/H, (j+1)*h/H), measured in 1/H of a source row.
    int from = j * height, to = (j + 1) * height;
    int first = from / out_rows;
    int split = (first + 1) * out_rows;  // where the next source row begins
    bool blended = to > split && first + 1 < height;
    int last = blended ? first + 1 : first;
    if (last < first_line || first > last_line) continue;
    const uint8_t* a = rgb + static_cast<size_t>(first) * pitch;
    uint32_t* out = Sdl.shown + static_cast<size_t>(j) * width;
    if (blended) {
      const uint16_t wb = static_cast<uint16_t>(256 * (to - split) / (to - from));
      BlendRow(a, a + pitch, out, width, static_cast<uint16_t>(256 - wb), wb);
    } else {
      ConvertRow(a, out, width);
    }
    if (j < rows.y) rows.y = j;
    rows.h = j - rows.y + 1;
  }
  return rows;
}

bool MakeTextures(int width, int height) {
  if (Sdl.picture) SDL_DestroyTexture(Sdl.picture);
  Sdl.picture = nullptr;
  Sdl.out_height = Sdl.scale ? height : width * 3 / 4;
  if (Sdl.on_surface) {
    if (!sdl_window_surface::Start(
            Sdl.window, Sdl.shown, width, Sdl.out_height, Sdl.scale ? width * Sdl.scale : width,
            Sdl.scale ? height * Sdl.scale : Sdl.out_height, Sdl.scale != 0, Sdl.scale == 0))
      return false;
    Sdl.width = width;
    Sdl.height = height;
    return true;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, Sdl.scale ? "nearest" : "linear");
  Sdl.picture = SDL_CreateTexture(Sdl.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  width, Sdl.out_height);
  if (!Sdl.picture) return false;
  SDL_RenderSetLogicalSize(Sdl.renderer, Sdl.scale ? width * Sdl.scale : width,
                           Sdl.scale ? height * Sdl.scale : Sdl.out_height);
  Sdl.width = width;
  Sdl.height = height;
  return true;
}

// Whether OpenGL here likely runs on a graphics card: a DRI render node that this user may open,
// and no request for Mesa's software rasteriser. Without one, GL would run on the CPU (llvmpipe,
// as under Xvfb), far dearer than drawing on the window's own surface for this small picture,
// and its driver would start a pool of threads as soon as a context exists; so the surface is
// chosen before any window or context is made.
bool GraphicsCardLikely() {
  const char* software = SDL_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software && *software && std::strcmp(software, "0") != 0) return false;
  for (int node = 128; node < 136; ++node) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/dri/renderD%d", node);
    if (access(path, R_OK | W_OK) == 0) return true;
  }
  return false;
}

// A GL renderer that runs on the CPU despite a render node (llvmpipe, softpipe) is swapped for
// the window's surface too.
bool RendererIsEmulatedGl() {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(Sdl.renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
    return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get_string ? get_string(0x1F01) : nullptr;  // GL_RENDERER
  if (!name) return false;
  const char* text = reinterpret_cast<const char*>(name);
  return std::strstr(text, "llvmpipe") || std::strstr(text, "softpipe") ||
         std::strstr(text, "Software");
}

// SDL falls back to its offscreen driver when no display answers, and its dummy driver shows
// nothing either: a window there would run unseen, with no way to close it.
bool DriverShowsAWindow(const char* driver) {
  return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

bool Open(const MachineConfig& config) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "relinfo: cannot start SDL video: %s\n", SDL_GetError());
    return false;
  }
  if (!DriverShowsAWindow(SDL_GetCurrentVideoDriver())) {
    std::fprintf(stderr, "relinfo: no display to open a window on (SDL found only its %s driver)\n",
                 SDL_GetCurrentVideoDriver());
    Close();
    return false;
  }
  const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (driver ? std::strcmp(driver, "software") == 0 : !GraphicsCardLikely()) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // X11's own framebuffer, not GL
    Sdl.on_surface = true;
  }
  Sdl.scale = config.scale;
  int cell = config.cell_width == 8 ? 8 : 9;
  int w = Sdl.scale ? 80 * cell * Sdl.scale : 80 * cell;
  int h = Sdl.scale ? 400 * Sdl.scale : 80 * cell * 3 / 4;
  Uint32 flags = SDL_WINDOW_RESIZABLE | (config.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  Sdl.window =
      SDL_CreateWindow("relinfo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  // A display without a framebuffer of its own for windows (Wayland) gets a renderer after all.
  if (Sdl.window && Sdl.on_surface && !SDL_GetWindowSurface(Sdl.window)) Sdl.on_surface = false;
  if (Sdl.window && !Sdl.on_surface)
    Sdl.renderer = SDL_CreateRenderer(Sdl.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (Sdl.renderer && !driver && RendererIsEmulatedGl()) {
    SDL_DestroyRenderer(Sdl.renderer);
    Sdl.renderer = nullptr;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // X11's own framebuffer, not GL
    Sdl.on_surface = true;
  }
  if (Sdl.window && !Sdl.renderer && !Sdl.on_surface)
    Sdl.renderer = SDL_CreateRenderer(Sdl.window, -1, 0);
  if (!Sdl.window || (!Sdl.renderer && !Sdl.on_surface)) {
    std::fprintf(stderr, "relinfo: cannot open a window: %s\n", SDL_GetError());
    Close();
    return false;
  }
  Sdl.fullscreen = config.fullscreen;
  if (Sdl.scale && Sdl.renderer) SDL_RenderSetIntegerScale(Sdl.renderer, SDL_TRUE);
  if (!MakeTextures(80 * cell, 400)) {
    std::fprintf(stderr, "relinfo: cannot create the screen texture: %s\n", SDL_GetError());
    Close();
    return false;
  }
  SDL_DisplayMode mode;
  int refresh = 60;
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
    refresh = mode.refresh_rate;
  Sdl.present_interval = SDL_GetPerformanceFrequency() / static_cast<Uint64>(refresh + 2);
  char why[256];
  if (!config.mute && !sdl_audio::Open(why, sizeof why))
    std::fprintf(stderr, "relinfo: no sound device (%s); the music stays silent\n", why);
  return true;
}

void Present() {
  if (Sdl.on_surface) {
    sdl_window_surface::Show();
    Sdl.last_present = SDL_GetPerformanceCounter();
    Sdl.dirty = false;
    return;
  }
  SDL_SetRenderDrawColor(Sdl.renderer, 0, 0, 0, 255);
  SDL_RenderClear(Sdl.renderer);
  SDL_RenderCopy(Sdl.renderer, Sdl.picture, nullptr, nullptr);
  SDL_RenderPresent(Sdl.renderer);
  Sdl.last_present = SDL_GetPerformanceCounter();
  Sdl.dirty = false;
}

// The emulated 70 Hz stays apart from the monitor: the newest frame is shown at most once a
// monitor refresh, so a vsync'd present never holds the machine back for long.
void Frame(const FrameView& view) {
  if (!view.rgb || view.last_line < view.first_line) return;
  const uint8_t* rgb = view.rgb;
  int width = view.width, height = view.height;
  int first_line = view.first_line, last_line = view.last_line;
  if (width != Sdl.width || height != Sdl.height) {
    MakeTextures(width, height);
    first_line = 0;
    last_line = height - 1;
  }
  SDL_Rect rows = ShowRows(rgb, width, height, first_line, last_line);
  if (rows.h > 0 && Sdl.on_surface) {
    sdl_window_surface::RowsChanged(rows.y, rows.y + rows.h - 1);
  } else if (rows.h > 0) {
    SDL_UpdateTexture(Sdl.picture, &rows, Sdl.shown + static_cast<size_t>(rows.y) * width,
                      width * 4);
  }
  Sdl.dirty = true;
  if (SDL_GetPerformanceCounter() - Sdl.last_present >= Sdl.present_interval) Present();
}

void Show() {
  if (Sdl.dirty) Present();
}

void Audio(const int16_t* samples, int frames) {
  sdl_audio::Queue(samples, frames);
}

int Poll() {
  if (Sdl.dirty && SDL_GetPerformanceCounter() - Sdl.last_present >= Sdl.present_interval)
    Present();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        return 0;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) return 0;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          sdl_window_surface::ShowAllNext();
          Present();
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        bool down = event.type == SDL_KEYDOWN;
        if (down && event.key.keysym.scancode == SDL_SCANCODE_RETURN &&
            (event.key.keysym.mod & KMOD_ALT)) {
          Sdl.fullscreen = !Sdl.fullscreen;
          SDL_SetWindowFullscreen(Sdl.window, Sdl.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
          break;
        }
        if (event.key.repeat) break;  // the emulated keyboard repeats by itself
        const KeyMap* key = FindKeyMap(event.key.keysym.scancode);
        if (!key) break;
        HostKeyEvent(key->scan, key->extended, down);
        break;
      }
      default:
        break;
    }
  }
  return KeepRunning;
}

}  // namespace

bool DisplayAvailable() {
  const char* x = SDL_getenv("DISPLAY");
  const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  bool real =
      DriverShowsAWindow(driver) && ((chosen && *chosen) || std::strcmp(driver, "x11") == 0 ||
                                     std::strcmp(driver, "wayland") == 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return real;
}

// Asking for a window where none can open is refused before anything is opened.
bool Check(const MachineConfig&) {
  if (DisplayAvailable()) return true;
  std::fprintf(stderr,
               "relinfo: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset "
               "or unusable)\n");
  return false;
}
bool Pictures() {
  return true;
}

const Frontend SdlFrontend = {"sdl",    true,  true, Check, Open, Close,
                              Pictures, Frame, Show, Audio, Poll};

}  // namespace pc
