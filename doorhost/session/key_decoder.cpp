// The sequence table and the small state machine that collects an escape sequence byte by byte:
// ESC [ parameters final, ESC O final, or ESC followed by anything else.

#include "doorhost/session/key_decoder.h"

#include <cstring>

namespace key_decoder {
namespace {

constexpr uint8_t escape = 27;

struct KnownSequence {
  const char* text;
  int16_t code;
};

constexpr int16_t pc_up = 0x4800, pc_down = 0x5000, pc_left = 0x4B00, pc_right = 0x4D00;
constexpr int16_t pc_home = 0x4700, pc_end = 0x4F00, pc_f1 = 0x3B00;

constexpr KnownSequence known_sequences[] = {
    {"\x1b[A", pc_up},    {"\x1bOA", pc_up},    {"\x1b[B", pc_down},  {"\x1bOB", pc_down},
    {"\x1b[C", pc_right}, {"\x1bOC", pc_right}, {"\x1b[D", pc_left},  {"\x1bOD", pc_left},
    {"\x1b[H", pc_home},  {"\x1b[1~", pc_home}, {"\x1b[7~", pc_home}, {"\x1bOH", pc_home},
    {"\x1b[F", pc_end},   {"\x1b[K", pc_end},   {"\x1b[4~", pc_end},  {"\x1b[8~", pc_end},
    {"\x1bOF", pc_end},   {"\x1bOP", pc_f1},    {"\x1b[11~", pc_f1},
};

struct Decoder {
  uint8_t held[sequence_limit] = {};
  int held_length = 0;
  int64_t last_byte_ms = 0;
};

Decoder decoder;

int release_held(Event* out) {
  for (int i = 0; i < decoder.held_length; ++i) out[i] = Event{Event::byte, decoder.held[i]};
  int count = decoder.held_length;
  decoder.held_length = 0;
  return count;
}

// Whether the held bytes from `from` up to `to` (not included) are digits and semicolons.
bool numbers_between(int from, int to) {
  for (int i = from; i < to; ++i) {
    uint8_t byte = decoder.held[i];
    if ((byte < '0' || byte > '9') && byte != ';') return false;
  }
  return true;
}

// The terminal's answers to the host's questions, never keys: ESC [ row ; column R to a cursor
// position request, ESC [ ? mode ; value $ y to a mode request.
bool is_terminal_answer() {
  int length = decoder.held_length;
  if (length < 3 || decoder.held[1] != '[') return false;
  if (decoder.held[length - 1] == 'R') return numbers_between(2, length - 1);
  return length >= 5 && decoder.held[2] == '?' && decoder.held[length - 2] == '$' &&
         decoder.held[length - 1] == 'y' && numbers_between(3, length - 2);
}

// A finished sequence: its key code, nothing for a terminal's answer, or its bytes when the
// table does not know it.
int finish(Event* out) {
  if (is_terminal_answer()) {
    decoder.held_length = 0;
    return 0;
  }
  int16_t code = pc_key_for(reinterpret_cast<const char*>(decoder.held), decoder.held_length);
  if (code == 0) return release_held(out);
  decoder.held_length = 0;
  out[0] = Event{Event::key, code};
  return 1;
}

}  // namespace

int16_t pc_key_for(const char* sequence, int length) {
  for (const KnownSequence& known : known_sequences) {
    if (static_cast<int>(std::strlen(known.text)) == length &&
        std::memcmp(known.text, sequence, length) == 0)
      return known.code;
  }
  return 0;
}

void reset() {
  decoder = Decoder{};
}

bool holding() {
  return decoder.held_length > 0;
}

int feed(uint8_t byte, int64_t now_ms, Event* out) {
  decoder.last_byte_ms = now_ms;
  if (decoder.held_length == 0) {
    if (byte == escape) {
      decoder.held[decoder.held_length++] = byte;
      return 0;
    }
    out[0] = Event{Event::byte, byte};
    return 1;
  }
  if (byte == escape) {
    // A new escape ends whatever was held, which goes on as plain bytes.
    int count = release_held(out);
    decoder.held[decoder.held_length++] = byte;
    return count;
  }
  decoder.held[decoder.held_length++] = byte;
  uint8_t introducer = decoder.held[1];
  if (decoder.held_length == 2) {
    if (byte == '[' || byte == 'O') return 0;
    return release_held(out);  // ESC and a plain character
  }
  if (introducer == 'O') return finish(out);
  // ESC [: parameter and intermediate bytes, then one final byte.
  if (byte >= 0x40 && byte <= 0x7E) return finish(out);
  if (byte < 0x20 || byte > 0x3F || decoder.held_length == sequence_limit) return release_held(out);
  return 0;
}

int expire(int64_t now_ms, Event* out) {
  if (decoder.held_length == 0 || now_ms - decoder.last_byte_ms < lone_escape_ms) return 0;
  return release_held(out);
}

}  // namespace key_decoder
