// One flag of state: whether the last byte was a CR.

#include "doorhost/session/line_ends.h"

namespace line_ends {
namespace {

struct LineEnds {
  bool after_cr = false;
};

LineEnds state;

}  // namespace

void reset() {
  state = LineEnds{};
}

size_t fold(char* bytes, size_t length) {
  size_t kept = 0;
  for (size_t i = 0; i < length; ++i) {
    char byte = bytes[i];
    bool after_cr = state.after_cr;
    state.after_cr = byte == '\r';
    if (after_cr && (byte == '\n' || byte == '\0')) continue;
    bytes[kept++] = byte == '\n' ? '\r' : byte;
  }
  return kept;
}

}  // namespace line_ends
