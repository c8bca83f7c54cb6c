// The settings source: an INI-style file of `key = value` lines read with inih. The door names
// the file as its first argument and reads each key through host_ops::get_setting_op.
#pragma once

#include <cstddef>

namespace settings_source {

constexpr size_t value_limit = 256;  // longest value kept from one line

// Whether `path` is a readable settings file of well-formed lines; otherwise a message.
bool check(const char* path, char* error, size_t error_size);

}  // namespace settings_source
