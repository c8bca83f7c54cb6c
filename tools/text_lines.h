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

// Longest line, with its zero byte, that NextLineCopy hands out.
constexpr int SourceLineLimit = 512;

enum class LineCopy { Line, End, TooLong };

// The next line, zero-terminated, in `line` (SourceLineLimit bytes).
inline LineCopy NextLineCopy(LineCursor* cursor, char* line) {
  const char* raw;
  int raw_length;
  if (!NextLine(cursor, &raw, &raw_length)) return LineCopy::End;
  if (raw_length >= SourceLineLimit) return LineCopy::TooLong;
  for (int i = 0; i < raw_length; ++i) line[i] = raw[i];
  line[raw_length] = 0;
  return LineCopy::Line;
}
