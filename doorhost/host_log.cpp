// The log line: formatted whole, then written in one go so that lines of processes that share
// stderr (a server and its nodes) never mix.

#include "doorhost/host_log.h"

#include <cstdarg>
#include <cstdio>

namespace host_log {
namespace {

constexpr size_t line_limit = 1024;

}  // namespace

void line(const char* format, ...) {
  char text[line_limit];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  std::fprintf(stderr, "doorhost: %s\n", text);
  std::fflush(stderr);
}

}  // namespace host_log
