// Line splitting shared by the text-source parsers: hands out one line at a time without the
// line end, counting lines from 1 for error messages.
#pragma once

#include <cstdint>

struct LineCursor {
  const uint8_t* text = nullptr;
  int length = 0;
  int offset = 0;
  int number = 0;  // 1-based number of the line last returned
};

// Returns false at the end of the text; otherwise sets `line`/`line_length` (CR and LF removed).
inline bool NextLine(LineCursor* cursor, const char** line, int* line_length) {
  if (cursor->offset >= cursor->length) return false;
  int start = cursor->offset;
  int end = start;
  while (end < cursor->length && cursor->text[end] != '\n') ++end;
  cursor->offset = end + 1;
  ++cursor->number;
  int stop = end;
  if (stop > start && cursor->text[stop - 1] == '\r') --stop;
  *line = reinterpret_cast<const char*>(cursor->text + start);
  *line_length = stop - start;
  return true;
}
