// The music module's readable score, compiled into an HSC-Tracker module of 12 patterns.
//   instrument NN name  b0 b1 ... b10 [fine]   register bytes in hex, fine tune optional
//   order XX XX ... FF                          the order list in hex, ended by FF
//   pattern NN                                  starts a pattern (hex number 00-0B)
//   RR c0 c1 ... c8                             row RR (decimal 00-63), one cell per channel
// A cell is a note "C-4" / "C#4", "---" (none) or "off" (key off), optionally followed by
// "/EE" with the effect byte in hex; "iNN" is an instrument change to instrument NN (hex).
// ';' starts a comment. Rows and patterns left out stay empty.
#pragma once

#include <cstdint>

#include "gen_error.h"

constexpr int HscInstruments = 128;
constexpr int HscInstrumentBytes = 12;
constexpr int HscOrderBytes = 51;
constexpr int HscRows = 64;
constexpr int HscChannels = 9;
constexpr int HscPatternBytes = HscRows * HscChannels * 2;
constexpr int HscPatterns = 12;
constexpr int HscOrderOffset = HscInstruments * HscInstrumentBytes;
constexpr int HscPatternOffset = HscOrderOffset + HscOrderBytes;
constexpr int HscModuleBytes = HscPatternOffset + HscPatterns * HscPatternBytes;
static_assert(HscModuleBytes == 15411);

bool CompileHscScore(const uint8_t* text, int length, uint8_t* module, GenError* error);
// Checks the order list the viewer's module must carry and that every cell stays within what
// the player handles well (no percussion mode, no position jumps, valid notes).
bool CheckMusicLayout(const uint8_t* module, GenError* error);
