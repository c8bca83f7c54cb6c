// What relinfo's output files hold, read back for comparison: the WAV's samples (its header
// checked), a PNG's decoded pixels, SHA-256 sums, and where two frame logs or two sample runs
// first part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace relinfo_test {

// The sample bytes of a 16-bit stereo PCM WAV at the OPL's rate; false with the reason in
// `error` for anything else.
bool ReadWavSamples(const std::string& path, std::string* samples, std::string* error);
// The RGB pixels of a PNG, rows top first; false with the reason in `error`.
bool DecodePng(const std::string& path, std::string* rgb, int* width, int* height,
               std::string* error);
std::string Sha256(const std::string& bytes);
uint32_t Crc32(const std::string& bytes);
// "" when the two frame logs are the same text, else the first line where they part, both ways.
std::string FirstLogDifference(const std::string& a, const std::string& b);
// "" when the sample runs are the same, else the first stereo frame where they part and when.
std::string FirstSampleDifference(const std::string& a, const std::string& b);

}  // namespace relinfo_test
