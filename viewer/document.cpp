// The document copy into TextBuffer. The end of a document is an attribute 0 followed by a 0
// byte; the copy also stops where the text buffer ends, so no document can write past it.

#include "viewer/document.h"

#include "pc/pc.h"

namespace viewer {

int16_t CopyDocumentCells(const uint8_t* document, size_t size) {
  constexpr int capacity = (pc::TextCells - DocumentFirstCell) * 2;  // bytes free below row 0
  uint8_t* out = pc::TextMemory() + DocumentFirstCell * 2;
  int offset = 0;
  size_t read = 0;
  uint8_t remembered = 255;
  while (read + 1 < size && offset < capacity) {
    if (remembered == 0 && document[read] == 0) break;
    out[offset] = document[read++];
    out[offset + 1] = document[read];
    remembered = document[read++];
    offset += 2;
  }
  return static_cast<int16_t>((offset - 3) / RowBytes);
}

}  // namespace viewer
