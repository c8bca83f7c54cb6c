// relinfo's web page built into the program for --export-web: the files of relinfo/web/ and the
// WebAssembly build, each under its name in the folder ("/index.html"); none in a relinfo built
// without emscripten (no_page.cpp).
#pragma once

#include <cstddef>

namespace relinfo_page {

struct Asset {
  const char* path;  // "/" and the file's name
  const char* type;  // Content-Type, as a web server would send it
  const unsigned char* data;
  size_t size;
};

extern const Asset embedded[];
extern const int embedded_count;

}  // namespace relinfo_page
