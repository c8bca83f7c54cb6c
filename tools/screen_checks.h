// Layout checks for the two full-screen cell blocks: the document's colours and end cell, and
// the closing screen's rows, characters and attributes.
#pragma once

#include <cstdint>

#include "gen_error.h"

constexpr int DocumentRowCount = 125;
constexpr int DocumentCellBytes = DocumentRowCount * 160;
constexpr int DocumentBlockBytes = DocumentCellBytes + 3;  // end cell (0, 0) and closing byte 0
constexpr int ClosingRowCount = 12;
constexpr int ClosingBlockBytes = ClosingRowCount * 160;

bool IsDocumentAttribute(uint8_t attribute);
// Every cell of the 125 rows must use a document attribute (never 0); names line and column.
bool CheckDocumentCells(const uint8_t* cells, GenError* error);
bool CheckClosingLayout(const uint8_t* cells, GenError* error);
