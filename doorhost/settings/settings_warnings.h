// What the door will make of its settings, looked at before a visit and by `doorhost check`:
// number keys whose text is no number, colours the door sends nothing for, places off the
// 80x25 screen, and keys given on more than one line. The door still reads every value as it
// stands; these are warnings for the sysop.
#pragma once

#include <cstddef>

namespace settings_warnings {

constexpr int warning_limit = 48;
constexpr size_t key_limit = 65;  // any key a settings line holds
constexpr size_t text_limit = 320;

struct Warning {
  int line = 0;  // 0: the file has no line with the key
  char key[key_limit] = {};
  char text[text_limit] = {};
};

struct Found {
  Warning warnings[warning_limit];
  int count = 0;
};

// Reads the settings of `path` as the door reads them and notes what the door will do wrong
// with them. The file must have passed settings_source::check.
void look(const char* path, Found& found);

// The line length l as the door reads and holds it (0..79).
int line_length(const char* path);

// "settings file PATH, line N, key K: TEXT", or "..., key K: TEXT" for a missing key.
void describe(const char* path, const Warning& warning, char* out, size_t size);

}  // namespace settings_warnings
