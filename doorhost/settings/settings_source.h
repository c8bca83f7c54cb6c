// The settings source: a small INI-style file of `key = value` lines that the door names as its
// first argument and reads key by key through host_ops::get_setting_op.
#pragma once

#include <cstddef>

namespace settings_source {

constexpr size_t file_limit = 65536;  // largest settings file, in bytes
constexpr size_t line_limit = 255;    // longest line, without its line end
constexpr size_t key_limit = 64;      // longest key the door can ask for

// A key given on a second line (`unread`, the key as that line spells it): the door reads the
// first line with it (`used`), never this one.
struct Repeat {
  char key[key_limit + 1] = {};
  int used = 0;
  int unread = 0;
};

// Whether `path` is a regular file of at most file_limit bytes whose every line the reader
// takes; otherwise a message that names the file and, for a line, its number.
bool check(const char* path, char* error, size_t error_size);

// The number of the line whose key the door's read of `key` takes, or 0 when no line has it.
int key_line(const char* path, const char* key);

// Every line whose key an earlier line already gave (keys match in any letter case), in the
// file's order, at most `limit` of them; gives how many it found in all.
int repeats(const char* path, Repeat* out, int limit);

}  // namespace settings_source
