// The status row's text description: one line per run of cells, "FIRST[-LAST] ATTR CONTENT",
// ATTR two hex digits, CONTENT either `blank`, `char XX` (one code page 437 code in hex for
// every cell of the run) or a quoted text exactly as long as the run. ';' starts a comment.
// Every one of the 80 cells must be described exactly once.
#pragma once

#include <cstdint>

#include "gen_error.h"

constexpr int StatusCells = 80;

bool ParseCellRow(const uint8_t* text, int length, uint8_t* cells, GenError* error);
// Checks the attributes and fixed characters the viewer relies on (marks, brackets, hyphens).
bool CheckStatusLayout(const uint8_t* cells, GenError* error);
