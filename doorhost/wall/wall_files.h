// The names of the wall's files in a data directory: the ten-line file the door reads and
// rewrites, and the record of every line beside it. No other part names them.
#pragma once

#include <cstddef>

namespace wall_files {

constexpr const char* wall_name = "ZVK!LINE.DAT";
constexpr const char* record_name = "ZVK!LINE.DB";

// "<data_dir>/ZVK!LINE.DAT" and "<data_dir>/ZVK!LINE.DB"; false when the path does not fit.
bool wall_path(const char* data_dir, char* out, size_t out_size);
bool record_path(const char* data_dir, char* out, size_t out_size);

}  // namespace wall_files
