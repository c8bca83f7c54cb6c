// The files of the web pages, built into doorhost (see tools/embed_files.cpp): the terminal page,
// its script and styles, xterm.js from the npm registry and the code page 437 font. The server
// answers only from this table, so no request ever reaches the disk.
#pragma once

#include <cstddef>
#include <string_view>

namespace web_assets {

struct Asset {
  const char* path;  // URL path, "/" for the terminal page
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};

extern const Asset embedded[];
extern const int embedded_count;

// The asset served at `path` (exact match), or null.
const Asset* find(std::string_view path);

}  // namespace web_assets
