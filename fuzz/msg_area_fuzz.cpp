// A *.MSG file as any bytes, as 2.msg of an area: the reader tells a bad file or hands out only
// clean posts, and reads it once.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>

#include "fuzz/ftn_fuzz_area.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static interbbs::Link link;
  std::snprintf(link.area, sizeof link.area, "%s/area", ftn_fuzz_area::work_dir());
  mkdir(link.area, 0755);
  link.format = interbbs::AreaFormat::msg;
  char path[interbbs::path_limit + 8];
  std::snprintf(path, sizeof path, "%s/2.msg", link.area);
  ftn_fuzz_area::write_file(path, data, size);
  struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};  // not a file still being written
  utimes(path, old);
  ftn_fuzz_area::read_area(link);
  return 0;
}
