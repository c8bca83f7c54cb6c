// Reading relinfo's outputs back: the WAV header checked field by field, PNGs through libpng's
// simplified reader, sums through sha256sum and zlib.
#include "tests/relinfo/output_files.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "pc/music.h"
#include "tests/relinfo/run_helpers.h"

namespace relinfo_test {

namespace {

uint32_t Le(const std::string& bytes, size_t at, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

std::string LineAt(const std::string& text, int number) {
  std::istringstream in(text);
  std::string line;
  for (int i = 0; i <= number && std::getline(in, line); ++i) {
    if (i == number) return line;
  }
  return "(none)";
}

}  // namespace

bool ReadWavSamples(const std::string& path, std::string* samples, std::string* error) {
  const std::string bytes = ReadFile(path);
  auto fail = [&](const char* why) {
    *error = path + ": " + why;
    return false;
  };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0)
    return fail("no RIFF WAVE header");
  if (Le(bytes, 16, 4) != 16 || Le(bytes, 20, 2) != 1) return fail("not plain PCM");
  if (Le(bytes, 22, 2) != 2 || Le(bytes, 34, 2) != 16 || Le(bytes, 32, 2) != 4)
    return fail("not 16-bit stereo");
  if (Le(bytes, 24, 4) != static_cast<uint32_t>(pc::AudioRate))
    return fail("not at the OPL's rate");
  if (bytes.compare(36, 4, "data") != 0) return fail("no data chunk after the format");
  const uint32_t data = Le(bytes, 40, 4);
  if (data != bytes.size() - 44 || Le(bytes, 4, 4) != 36 + data)
    return fail("the header's sizes are not the file's");
  *samples = bytes.substr(44);
  return true;
}

bool DecodePng(const std::string& path, std::string* rgb, int* width, int* height,
               std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": " + image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  rgb->assign(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

std::string Sha256(const std::string& bytes) {
  char pattern[] = "/tmp/relinfo-sum-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return "cannot make a temporary file";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string sum = "cannot write a temporary file";
  if (written) {
    FILE* pipe = popen((std::string("sha256sum ") + pattern).c_str(), "r");
    char hex[65] = {};
    if (pipe) {
      sum.assign(hex, std::fread(hex, 1, 64, pipe));
      pclose(pipe);
    }
  }
  unlink(pattern);
  return sum;
}

uint32_t Crc32(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string FirstLogDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  int line = 0;
  for (size_t i = 0; i < at; ++i) line += a[i] == '\n';
  // Line 0 is the header; line n is frame n - 1.
  return "first at frame " + std::to_string(line - 1) + ": \"" + LineAt(a, line) + "\" against \"" +
         LineAt(b, line) + "\"";
}

std::string FirstSampleDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t frame = at / 4;
  char text[160];
  std::snprintf(text, sizeof text, "first at sample frame %zu (%.3f s) of %zu and %zu", frame,
                static_cast<double>(frame) / pc::AudioRate, a.size() / 4, b.size() / 4);
  return text;
}

}  // namespace relinfo_test
