// A settings file as any bytes: the check either takes it or names the file (and the line when
// one is at fault); once taken, every key the door asks for reads back within its limit, as
// one line of text, and the same key reads the same twice.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doorhost/host/host_ops.h"
#include "doorhost/settings/settings_source.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

namespace {

constexpr const char* keys[] = {"x",    "y",    "c",   "l",   "center", "m_x",
                                "m_y",  "m_1",  "m_2", "m_3", "m_tc",   "m_tb",
                                "m_nc", "m_nb", "",    "[x]", "x = 1"};

const std::string& settings_path() {
  static std::string path = [] {
    char pattern[] = "/tmp/zvk-fuzz-settings-XXXXXX";
    require(mkdtemp(pattern) != nullptr, "a temporary directory");
    return std::string(pattern) + "/zvkline.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& path = settings_path();
  FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "the input file can be written");
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);
  char error[512] = {};
  bool taken = settings_source::check(path.c_str(), error, sizeof error);
  if (!taken) {
    require(std::strstr(error, path.c_str()) != nullptr, "a refusal names the file");
    return 0;
  }
  int16_t maximum = static_cast<int16_t>(data[0] % 120);
  for (const char* key : keys) {
    char first[256];
    char second[256];
    std::memset(first, 0x5a, sizeof first);
    host_ops::get_setting_op(path.c_str(), key, first, maximum);
    host_ops::get_setting_op(path.c_str(), key, second, maximum);
    size_t length = strnlen(first, sizeof first);
    require(length < sizeof first, "a value ends within the buffer");
    require(length <= static_cast<size_t>(maximum), "a value keeps to the door's maximum");
    // A lone CR is no line end for the reader, so it may stand inside a value.
    require(std::strchr(first, '\n') == nullptr, "a value is one line");
    require(std::strcmp(first, second) == 0, "a key reads the same twice");
  }
  return 0;
}
