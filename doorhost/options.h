// The command line of doorhost: `doorhost local [options]` and `doorhost --help`. Parsing only;
// the defaults that depend on this system (paths, locale) are worked out by the session.
#pragma once

#include <cstddef>
#include <cstdint>

namespace options {

constexpr size_t path_limit = 4096;
constexpr double delay_scale_limit = 100.0;

enum class Charset { automatic, cp437, utf8 };

struct Options {
  bool help = false;
  char door[path_limit] = {};  // empty: not given
  char settings[path_limit] = {};
  char data_dir[path_limit] = {};
  Charset charset = Charset::automatic;
  uint32_t user_flags = 2;
  double delay_scale = 1.0;
};

extern Options given;

void reset();

// Fills `given` from the command line; false with a message for anything it cannot take.
bool parse(int argc, const char* const* argv, char* error, size_t error_size);

// The usage text that --help prints.
const char* usage();

}  // namespace options
