// The document copy: puts a document of text cells into the text buffer below the status row and
// works out the last document row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace viewer {

constexpr int RowCells = 80;
constexpr int RowBytes = RowCells * 2;
constexpr int DocumentFirstCell = RowCells;  // document cell i goes to text buffer cell 80 + i

// Copies cells from `document` (at most `size` bytes) to TextBuffer cell 80 on. The copy ends
// after a cell with attribute 0 that is followed by a 0 byte (the end cell and closing byte), and
// in any case at the last cell of the text buffer or at the end of the `size` bytes. Gives the
// 0-based index of the last document row.
int16_t CopyDocumentCells(const uint8_t* document, size_t size);

}  // namespace viewer
