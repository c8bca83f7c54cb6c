// The wall's file names joined onto a data directory, with the length checked.

#include "doorhost/wall/wall_files.h"

#include <cstdio>

namespace wall_files {
namespace {

bool join(const char* data_dir, const char* name, char* out, size_t out_size) {
  int made = std::snprintf(out, out_size, "%s/%s", data_dir, name);
  return made > 0 && static_cast<size_t>(made) < out_size;
}

}  // namespace

bool wall_path(const char* data_dir, char* out, size_t out_size) {
  return join(data_dir, wall_name, out, out_size);
}

bool record_path(const char* data_dir, char* out, size_t out_size) {
  return join(data_dir, record_name, out, out_size);
}

}  // namespace wall_files
