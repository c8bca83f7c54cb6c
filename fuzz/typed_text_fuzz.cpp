// Fuzz target: what a caller types, through the two readers that stand before the key decoder:
// the character set test's answer reader (at the start of a visit) and the typed-bytes reader of
// either kind of terminal. The first byte picks the terminal's kind; each later byte is typed,
// except that 0xFE marks the end of a read (and, for the typed-bytes reader, a quiet moment).
// Promises: neither reader invents bytes; the typed-bytes reader gives every ASCII byte back in
// order and unchanged and keeps nothing back after a quiet moment; the answer reader gives back
// every byte of a stream that holds no report, and its first answer never changes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doorhost/session/charset.h"
#include "doorhost/session/charset_probe.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz_check::require;

constexpr uint8_t read_end = 0xFE;

std::string ascii_of(const std::string& text) {
  std::string ascii;
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x80) ascii += c;
  }
  return ascii;
}

void typed_bytes(charset::Mode mode, const std::vector<std::string>& reads) {
  char error[256];
  require(charset::start(mode, error, sizeof error), "iconv has code page 437");
  std::string typed, out;
  int refusals = 0;
  for (const std::string& read : reads) {
    for (char c : read) {
      char text[charset::typed_limit];
      int refused = 0;
      int count = charset::take(static_cast<uint8_t>(c), text, refused);
      require(count >= 0 && count <= charset::typed_limit,
              "a byte completes at most one character");
      require(refused == 0 || count == 0, "a refused character gives nothing");
      refusals += refused;
      out.append(text, static_cast<size_t>(count));
    }
    typed += read;
    char text[charset::typed_limit];
    out.append(text, static_cast<size_t>(charset::release(text)));
    require(!charset::holding(), "nothing is held after a quiet moment");
  }
  require(out.size() + refusals <= typed.size(), "no byte is invented");
  require(ascii_of(out) == ascii_of(typed), "ASCII passes in order and unchanged");
  if (mode == charset::Mode::cp437) {
    // Only a UTF-8 character of three or four bytes can be refused there.
    require(static_cast<size_t>(refusals) * 3 <= typed.size(), "refusals are whole characters");
  }
  charset::reset();
}

void answer_reader(const std::vector<std::string>& reads) {
  charset_probe::reset();
  std::string typed, kept;
  charset_probe::Answer first = charset_probe::Answer::none;
  for (const std::string& read : reads) {
    std::vector<char> room(read.size() + charset_probe::held_limit);
    size_t count = charset_probe::feed(read.data(), read.size(), room.data());
    require(count <= room.size(), "the kept bytes fit the room given");
    kept.append(room.data(), count);
    typed += read;
    if (first == charset_probe::Answer::none) first = charset_probe::answer();
    require(charset_probe::answer() == first, "the first answer stands");
  }
  char rest[charset_probe::held_limit];
  kept.append(rest, charset_probe::release(rest));
  require(kept.size() <= typed.size(), "no byte is invented");
  if (typed.find('R') == std::string::npos && typed.find('y') == std::string::npos) {
    require(kept == typed, "without a report every byte is kept, in order");
    require(charset_probe::answer() == charset_probe::Answer::none, "no report, no answer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  charset::Mode mode = (data[0] & 1) != 0 ? charset::Mode::cp437 : charset::Mode::utf8;
  std::vector<std::string> reads(1);
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == read_end) {
      reads.emplace_back();
    } else {
      reads.back() += static_cast<char>(data[i]);
    }
  }
  typed_bytes(mode, reads);
  answer_reader(reads);
  return 0;
}
