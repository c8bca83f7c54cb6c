// Decoding of the local terminal's key sequences: arrows, Home, End and F1 in the forms that
// terminals send become PC key codes; a cursor position report or a mode report (a terminal's
// answers, at any time) is dropped; a lone escape character and every other byte, as well as
// sequences this table does not know, come out as they came in.
#pragma once

#include <cstdint>

namespace key_decoder {

constexpr int sequence_limit = 16;      // longest sequence held while it is being read
constexpr int64_t lone_escape_ms = 50;  // an escape with nothing behind it for this long is alone

// One decoded item: a byte for host_poll_key, or a PC key code for the door's key handler.
struct Event {
  enum Kind : uint8_t { byte, key } kind = byte;
  int16_t value = 0;
};
constexpr int events_limit = sequence_limit + 1;  // most events one call can give

// The PC key code of a complete terminal sequence, or 0 when the table does not know it.
int16_t pc_key_for(const char* sequence, int length);

void reset();

// Takes the next byte read at `now_ms`; fills `out` (events_limit entries) and gives the count.
int feed(uint8_t byte, int64_t now_ms, Event* out);

// Called when no byte came: a sequence left unfinished for lone_escape_ms since its last byte
// comes out as the bytes it was. Gives the count of events put in `out`.
int expire(int64_t now_ms, Event* out);

// Whether bytes of an unfinished sequence are being held.
bool holding();

}  // namespace key_decoder
