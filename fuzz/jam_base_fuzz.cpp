// A JAM base as any bytes: the input is cut into the header file, the index and the texts (two
// 16-bit lengths first); the reader refuses the base with a message, or hands out only clean
// posts and tells each bad message, and never reads outside the files.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "fuzz/ftn_fuzz_area.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t header_size = data[0] | data[1] << 8, index_size = data[2] | data[3] << 8;
  data += 4, size -= 4;
  if (header_size > size) header_size = size;
  if (index_size > size - header_size) index_size = size - header_size;
  static interbbs::Link link;
  std::snprintf(link.area, sizeof link.area, "%s/base", ftn_fuzz_area::work_dir());
  link.format = interbbs::AreaFormat::jam;
  char path[interbbs::path_limit + 8];
  std::snprintf(path, sizeof path, "%s.jhr", link.area);
  ftn_fuzz_area::write_file(path, data, header_size);
  std::snprintf(path, sizeof path, "%s.jdx", link.area);
  ftn_fuzz_area::write_file(path, data + header_size, index_size);
  std::snprintf(path, sizeof path, "%s.jdt", link.area);
  ftn_fuzz_area::write_file(path, data + header_size + index_size, size - header_size - index_size);
  struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};  // no writer still at work
  for (const char* extension : {".jhr", ".jdx", ".jdt"}) {
    std::snprintf(path, sizeof path, "%s%s", link.area, extension);
    utimes(path, old);
  }
  ftn_fuzz_area::read_area(link);
  return 0;
}
