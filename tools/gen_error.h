// Error reporting shared by the block generators: one fixed-size message naming where in the
// source the problem was found, filled by the parsers and printed by the command-line front.
#pragma once

#include <cstdarg>
#include <cstdio>

constexpr int GenErrorSize = 256;

struct GenError {
  char message[GenErrorSize] = {};
};

// Formats a message into `error` and returns false, so parsers can `return Fail(...)`.
inline bool Fail(GenError* error, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline bool Fail(GenError* error, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(error->message, sizeof error->message, format, args);
  va_end(args);
  return false;
}
