// DOOR.SYS, DORINFOn.DEF and DOOR32.SYS as any bytes under any of their names (the first byte
// picks the name): the reader takes the file with every field in its range and every text
// printable, or refuses it with a message that names the form; it never reads past the text.

#include <cstdint>
#include <cstring>
#include <vector>

#include "doorhost/bbs/drop_file.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > door32_file::file_limit) return 0;
  constexpr const char* names[] = {"DOOR.SYS", "dorinfo7.def", "DORINFO.DEF", "door32.sys",
                                   "drop.txt"};
  const char* name = names[data[0] % (sizeof names / sizeof names[0])];
  // A copy of exactly the file's bytes, so that a read past the end is caught.
  std::vector<char> text(data + 1, data + size);
  drop_file::Drop drop;
  char error[512];
  std::memset(error, 'x', sizeof error);
  if (!drop_file::parse(name, text.data(), text.size(), drop, error, sizeof error)) {
    require(std::memchr(error, '\0', sizeof error) != nullptr && error[0] != 'x',
            "a refused drop file has a message");
    require(std::strstr(error, "DOOR") != nullptr || std::strstr(error, "DORINFO") != nullptr ||
                std::strstr(error, "drop file") != nullptr,
            "the message names the form");
    return 0;
  }
  int comm = static_cast<int>(drop.comm);
  require(comm >= 0 && comm <= 2, "the comm type is 0, 1 or 2");
  require(drop.port >= 0 && drop.port <= 255, "a COM port is 0..255");
  require(drop.node >= 0 && drop.node <= drop_file::node_limit, "the node is 0..65535");
  require(drop.minutes_left >= -1 && drop.minutes_left <= drop_file::minutes_limit,
          "the minutes left are unknown or 0..limit");
  require(drop.handle >= -1 && drop.handle <= 65535, "the socket is -1..65535");
  require(drop.form == drop_file::Form::door32 || drop.handle == -1,
          "only a DOOR32.SYS gives a socket");
  int graphics = static_cast<int>(drop.graphics);
  require(graphics >= 0 && graphics <= 2, "the graphics are unknown, ASCII or ANSI");
  require(fuzz_check::text_within(drop.user, sizeof drop.user, fuzz_check::printable),
          "the name is printable and ends within its buffer");
  require(fuzz_check::text_within(drop.bbs, sizeof drop.bbs, fuzz_check::printable),
          "the BBS name is printable and ends within its buffer");
  return 0;
}
