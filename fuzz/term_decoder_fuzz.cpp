// A terminal's input as any bytes, fed to relinfo's key decoder in pieces at rising times with
// quiet spells between: the decoder keeps to its limits, every key it gives is a set-1 code,
// and a quiet spell long enough leaves no sequence half read.

#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "pc/term_decoder.h"

using fuzz_check::require;
using namespace pc::term;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetDecoder();
  uint64_t now = 1000;
  size_t at = 0;
  KeyInput keys[DecodedLimit];
  while (at < size) {
    // A header byte: the piece's length (1..16) and the pause before it (0..150 ms).
    uint8_t header = data[at++];
    size_t piece = (header & 0x0f) + 1u;
    now += (header >> 4) * 10u;
    if (piece > size - at) piece = size - at;
    Decode(data + at, static_cast<int>(piece), now);
    at += piece;
    require(Decoder.length >= 0 && Decoder.length <= SequenceLimit, "a sequence within its limit");
    require(Decoder.key_count >= 0 && Decoder.key_count <= DecodedLimit, "keys within the limit");
    DecodeQuiet(now);
    int taken = TakeKeys(keys, DecodedLimit);
    require(taken >= 0 && taken <= DecodedLimit, "no more keys than asked for");
    for (int i = 0; i < taken; ++i) require(keys[i].scan < 0x80, "a set-1 make code");
    require(Decoder.key_count == 0, "taking the keys empties the queue");
  }
  DecodeQuiet(now + HalfSequenceMs + LoneEscMs + 1);
  require(Decoder.length == 0, "a long quiet spell ends any sequence under way");
  return 0;
}
