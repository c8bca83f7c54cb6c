// File input and output for the block generators: reading a source into a fixed buffer and
// writing a block as a raw file and as a C++ source defining its constant array.
#pragma once

#include <cstdint>

#include "gen_error.h"

constexpr int SourceLimit = 1 << 20;  // largest source file a generator reads

// Reads the whole file into `buffer`; fails when it is missing, unreadable or too long.
bool ReadSource(const char* path, uint8_t* buffer, int* length, GenError* error);
// Writes `data` unchanged to `path`.
bool WriteRaw(const char* path, const uint8_t* data, int length, GenError* error);
// Writes a C++ source defining `const uint8_t symbol[size_name]` with a size check.
bool WriteArraySource(const char* path, const char* symbol, const char* size_name,
                      const uint8_t* data, int length, GenError* error);
