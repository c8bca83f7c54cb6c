// What the fuzz targets assert: a broken promise of a reader prints what was broken and aborts,
// so that libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_check {

inline void require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: broken: %s\n", promise);
  std::abort();
}

// A zero-terminated text within `size` bytes whose characters all pass `allowed`.
template <typename Allowed>
bool text_within(const char* text, size_t size, Allowed allowed) {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\0') return true;
    if (!allowed(static_cast<unsigned char>(text[i]))) return false;
  }
  return false;
}

inline bool printable(unsigned char c) {
  return c >= 0x20 && c != 0x7f;
}

}  // namespace fuzz_check
