// The term frontend's input decoder: the bytes a terminal or a BBS caller sends, turned into
// keys with set-1 scan codes (ANSI, xterm, SyncTERM and kitty keyboard protocol sequences), the
// terminal's answers to the start-up queries, and Ctrl-C.
#pragma once

#include <cstdint>

namespace pc::term {

constexpr int SequenceLimit = 64;          // bytes of one escape sequence; longer ones are dropped
constexpr int DecodedLimit = 64;           // keys decoded and not yet taken
constexpr uint64_t LoneEscMs = 50;         // an ESC followed by nothing this long is the Esc key
constexpr uint64_t HalfSequenceMs = 1000;  // a sequence unfinished this long is dropped

enum class KeyAction {
  Strike,  // a key as a legacy terminal sends it: no release will follow
  Press,   // kitty keyboard protocol events
  Repeat,
  Release,
};

struct KeyInput {
  uint8_t scan;
  bool extended;
  KeyAction action;
};

struct DecoderRecord {
  uint8_t sequence[SequenceLimit] = {};
  int length = 0;         // bytes of an escape sequence under way, ESC included
  bool dropping = false;  // a sequence too long: skipped up to its final byte
  uint64_t esc_at_ms = 0;
  bool kitty = false;  // key events come as kitty protocol events (a plain CSI key is a press)
  KeyInput keys[DecodedLimit] = {};
  int key_count = 0;
  // Answers and requests seen.
  bool kitty_answered = false;          // CSI ? flags u
  bool attributes_answered = false;     // CSI ? ... c or CSI = ... c
  bool sixel = false;                   // attribute 4 in the answer
  bool cterm = false;                   // SyncTERM's CTerm answers CSI = ... c
  int cell_width = 0, cell_height = 0;  // CSI 6 ; height ; width t
  bool interrupt = false;               // Ctrl-C
};
extern DecoderRecord Decoder;

void ResetDecoder();
// Feeds bytes received at `now_ms` (host milliseconds); decoded keys are appended to keys.
void Decode(const uint8_t* bytes, int count, uint64_t now_ms);
// Turns an ESC left alone for LoneEscMs into the Esc key; drops a half sequence.
void DecodeQuiet(uint64_t now_ms);
// Takes the decoded keys: copies up to `limit` into `out`, gives the count.
int TakeKeys(KeyInput* out, int limit);

}  // namespace pc::term
