// One PNG frame written through libpng; on failure the partial file goes and the reason stays.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "relinfo/outputs.h"

namespace relinfo {

namespace {

constexpr int ReasonSize = 200;

// libpng reports through these; nothing is printed, the reason is kept for the one message.
struct PngFailure {
  char reason[ReasonSize];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  const int e = errno;
  std::snprintf(failure->reason, sizeof failure->reason, "%s", e != 0 ? std::strerror(e) : message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

const char* PngFramesMissing() {
  return nullptr;
}

bool WritePng(const char* path, const uint8_t* rgb, int width, int height, char* why,
              int why_size) {
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    std::snprintf(why, why_size, "%s", std::strerror(errno));
    return false;
  }
  PngFailure failure{};
  std::snprintf(failure.reason, sizeof failure.reason, "out of memory");
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    std::remove(path);
    std::snprintf(why, why_size, "%s", failure.reason);
    return false;
  }
  errno = 0;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  bool ok = std::fflush(file) == 0 && !std::ferror(file);
  const int e = errno;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    std::snprintf(why, why_size, "%s", std::strerror(e != 0 ? e : errno));
    std::remove(path);
  }
  return ok;
}

}  // namespace relinfo
