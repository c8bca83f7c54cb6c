// Option parsing: each option takes its value as the next argument or after "=", every value
// is checked, and the first thing that is wrong is named in the message.

#include "doorhost/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace options {

Options given;

namespace {

constexpr const char* usage_text =
    "usage: doorhost local [--door FILE] [--settings FILE] [--data-dir DIR]\n"
    "                      [--charset auto|cp437|utf8] [--user-flags N] [--delay-scale F]\n"
    "       doorhost wall list|delete N|clear [--data-dir DIR]   (see doorhost wall --help)\n"
    "       doorhost --help\n"
    "\n"
    "Runs one visit of the ZVK!LINE door on this terminal.\n"
    "\n"
    "  --door FILE        the door plug-in (default: ZVK!LINE.PEX beside doorhost)\n"
    "  --settings FILE    the door's settings (default: etc/zvkline.ini)\n"
    "  --data-dir DIR     where the wall file lives, created when missing\n"
    "                     (default: $XDG_DATA_HOME/zvkline or ~/.local/share/zvkline)\n"
    "  --charset C        auto (from the locale), cp437 (bytes unchanged) or utf8\n"
    "  --user-flags N     the caller's user flags (default 2; the door needs bit value 2)\n"
    "  --delay-scale F    multiplies every pause of the door, 0 to 100 (default 1)\n";

bool copy_path(const char* name, const char* value, char* out, char* error, size_t error_size) {
  size_t length = std::strlen(value);
  if (length == 0) {
    std::snprintf(error, error_size, "%s needs a path", name);
    return false;
  }
  if (length >= path_limit) {
    std::snprintf(error, error_size, "%s: the path is too long", name);
    return false;
  }
  std::memcpy(out, value, length + 1);
  return true;
}

bool take_flags(const char* value, char* error, size_t error_size) {
  char* end = nullptr;
  errno = 0;
  bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const char* digits = hex ? value + 2 : value;
  bool digit_first =
      (*digits >= '0' && *digits <= '9') ||
      (hex && ((*digits >= 'a' && *digits <= 'f') || (*digits >= 'A' && *digits <= 'F')));
  unsigned long long flags = digit_first ? std::strtoull(digits, &end, hex ? 16 : 10) : 0;
  if (end == nullptr || *end != '\0' || errno != 0 || flags > UINT32_MAX) {
    std::snprintf(error, error_size,
                  "--user-flags needs a number from 0 to 4294967295 (or 0x hex), not \"%s\"",
                  value);
    return false;
  }
  given.user_flags = static_cast<uint32_t>(flags);
  return true;
}

bool take_scale(const char* value, char* error, size_t error_size) {
  char* end = nullptr;
  double scale = value[0] != '\0' ? std::strtod(value, &end) : -1.0;
  if (end == nullptr || *end != '\0' || !std::isfinite(scale) || scale < 0.0 ||
      scale > delay_scale_limit) {
    std::snprintf(error, error_size, "--delay-scale needs a number from 0 to %g, not \"%s\"",
                  delay_scale_limit, value);
    return false;
  }
  given.delay_scale = scale;
  return true;
}

bool take_charset(const char* value, char* error, size_t error_size) {
  if (std::strcmp(value, "auto") == 0) {
    given.charset = Charset::automatic;
  } else if (std::strcmp(value, "cp437") == 0) {
    given.charset = Charset::cp437;
  } else if (std::strcmp(value, "utf8") == 0) {
    given.charset = Charset::utf8;
  } else {
    std::snprintf(error, error_size, "--charset takes auto, cp437 or utf8, not \"%s\"", value);
    return false;
  }
  return true;
}

bool take_option(const char* name, const char* value, char* error, size_t error_size) {
  if (std::strcmp(name, "--door") == 0)
    return copy_path(name, value, given.door, error, error_size);
  if (std::strcmp(name, "--settings") == 0)
    return copy_path(name, value, given.settings, error, error_size);
  if (std::strcmp(name, "--data-dir") == 0)
    return copy_path(name, value, given.data_dir, error, error_size);
  if (std::strcmp(name, "--charset") == 0) return take_charset(value, error, error_size);
  if (std::strcmp(name, "--user-flags") == 0) return take_flags(value, error, error_size);
  return take_scale(value, error, error_size);
}

bool known_option(const char* name) {
  static const char* const names[] = {"--door",    "--settings",   "--data-dir",
                                      "--charset", "--user-flags", "--delay-scale"};
  for (const char* known : names) {
    if (std::strcmp(name, known) == 0) return true;
  }
  return false;
}

bool is_help(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

}  // namespace

void reset() {
  given = Options{};
}

const char* usage() {
  return usage_text;
}

bool parse(int argc, const char* const* argv, char* error, size_t error_size) {
  reset();
  if (argc < 2) {
    std::snprintf(error, error_size, "missing command: doorhost local (see doorhost --help)");
    return false;
  }
  if (is_help(argv[1])) {
    given.help = true;
    return true;
  }
  if (std::strcmp(argv[1], "local") != 0) {
    std::snprintf(error, error_size, "unknown command \"%s\" (see doorhost --help)", argv[1]);
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    if (is_help(argument)) {
      given.help = true;
      return true;
    }
    char name[32];
    const char* value = nullptr;
    const char* equals = std::strchr(argument, '=');
    size_t name_length =
        equals != nullptr ? static_cast<size_t>(equals - argument) : std::strlen(argument);
    if (name_length >= sizeof name) name_length = sizeof name - 1;
    std::memcpy(name, argument, name_length);
    name[name_length] = '\0';
    if (!known_option(name)) {
      std::snprintf(error, error_size,
                    argument[0] == '-' ? "unknown option \"%s\" (see doorhost --help)"
                                       : "unexpected argument \"%s\" (see doorhost --help)",
                    argument);
      return false;
    }
    if (equals != nullptr) {
      value = equals + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::snprintf(error, error_size, "%s needs a value", name);
      return false;
    }
    if (!take_option(name, value, error, error_size)) return false;
  }
  return true;
}

}  // namespace options
