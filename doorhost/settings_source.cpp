// Reading one key of the settings file: sections are ignored, keys match without regard to
// case, the first line with the key wins, and a value in double quotes loses that one pair of
// quotes (so it keeps its leading and trailing spaces). Values are code page 437 bytes.

#include "doorhost/settings_source.h"

#include <ini.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorhost/host_ops.h"

namespace settings_source {
namespace {

struct Query {
  const char* key = nullptr;
  bool found = false;
  char value[value_limit] = {};
};

int take_value(void* user, const char* /*section*/, const char* name, const char* value) {
  auto* query = static_cast<Query*>(user);
  if (query->found || strcasecmp(name, query->key) != 0) return 1;
  size_t length = std::strlen(value);
  if (length >= 2 && value[0] == '"' && value[length - 1] == '"') {
    ++value;
    length -= 2;
  }
  if (length >= sizeof query->value) length = sizeof query->value - 1;
  std::memcpy(query->value, value, length);
  query->value[length] = '\0';
  query->found = true;
  return 1;
}

int accept_any(void*, const char*, const char*, const char*) {
  return 1;
}

}  // namespace

bool check(const char* path, char* error, size_t error_size) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(error, error_size, "cannot read the settings file %s: %s", path,
                  std::strerror(errno));
    return false;
  }
  int bad_line = ini_parse_file(file, accept_any, nullptr);
  std::fclose(file);
  if (bad_line != 0) {
    std::snprintf(error, error_size, "settings file %s, line %d: expected `key = value`", path,
                  bad_line);
    return false;
  }
  return true;
}

}  // namespace settings_source

namespace host_ops {

int16_t get_setting_op(const char* source, const char* key, char* buffer, int16_t maximum) {
  if (buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (source == nullptr || key == nullptr || maximum <= 0) return 0;
  static settings_source::Query query;
  query = settings_source::Query{};
  query.key = key;
  ini_parse(source, settings_source::take_value, &query);
  if (!query.found) return 0;
  size_t length = std::strlen(query.value);
  if (length > static_cast<size_t>(maximum)) length = static_cast<size_t>(maximum);
  std::memcpy(buffer, query.value, length);
  buffer[length] = '\0';
  return static_cast<int16_t>(length);
}

}  // namespace host_ops
