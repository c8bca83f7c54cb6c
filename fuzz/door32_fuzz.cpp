// DOOR32.SYS as any bytes: the reader either takes the file, with every field in its range and
// every text printable, or refuses it with a message; it never reads past the text it was given.
// The numbers it takes must agree with a second, plain reading of the same lines over strings.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "doorhost/bbs/door32_file.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

namespace {

// Line `n` (from 1) without its line end and the blanks around it; false when there is none.
bool plain_line(const std::vector<char>& text, int n, std::string& out) {
  size_t at = 0;
  for (int i = 1; i < n; ++i) {
    while (at < text.size() && text[at] != '\n') ++at;
    if (at == text.size()) return false;
    ++at;
  }
  if (at == text.size()) return false;
  size_t end = at;
  while (end < text.size() && text[end] != '\n') ++end;
  out.assign(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(end));
  size_t from = out.find_first_not_of(" \t");
  size_t to = out.find_last_not_of(" \t\r");
  out = from == std::string::npos || to == std::string::npos || to < from
            ? std::string()
            : out.substr(from, to - from + 1);
  return true;
}

// The whole line as a number, or false.
bool plain_number(const std::string& line, long long& out) {
  if (line.empty() || line.find('\0') != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(line.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// The number on line `n` as the plain reading sees it; `missing` when the line is not there
// or empty.
long long plain_field(const std::vector<char>& text, int n, long long missing) {
  std::string line;
  if (!plain_line(text, n, line) || line.empty()) return missing;
  long long value = 0;
  require(plain_number(line, value), "a taken number is a whole number on its line");
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > door32_file::file_limit) return 0;  // load refuses these before parsing
  // A copy of exactly `size` bytes, so that a read past the end is caught.
  std::vector<char> text(data, data + size);
  door32_file::DropFile drop;
  char error[256];
  std::memset(error, 'x', sizeof error);
  if (!door32_file::parse(text.data(), text.size(), drop, error, sizeof error)) {
    require(
        std::memchr(error, '\0', sizeof error) != nullptr && error[0] != '\0' && error[0] != 'x',
        "a refused drop file has a message");
    return 0;
  }
  // The plain reading stops where the reader does: at a Ctrl-Z, the end of a DOS text file.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1a') {
      text.resize(i);
      break;
    }
  }
  int comm = static_cast<int>(drop.comm);
  require(comm >= 0 && comm <= 2, "the comm type is 0, 1 or 2");
  if (drop.comm == door32_file::Comm::serial)
    require(drop.handle == -1, "a serial drop file gives no socket");
  else
    require(drop.handle >= -1 && drop.handle <= 65535, "a socket number is -1..65535");
  // A local caller's line 2 is a socket where it reads as one (WWIV writes its caller's there).
  std::string line_2;
  long long socket_2 = 0;
  if (drop.comm == door32_file::Comm::local && drop.handle != -1)
    require(
        plain_line(text, 2, line_2) && plain_number(line_2, socket_2) && socket_2 == drop.handle,
        "a local drop file's socket is line 2's number");
  require(fuzz_check::text_within(drop.alias, sizeof drop.alias, fuzz_check::printable),
          "the alias is printable and ends within its buffer");
  require(fuzz_check::text_within(drop.bbs, sizeof drop.bbs, fuzz_check::printable),
          "the BBS name is printable and ends within its buffer");
  require(drop.minutes_left == -1 ||
              (drop.minutes_left >= 0 && drop.minutes_left <= door32_file::minutes_limit),
          "the minutes left are unknown or 0..limit");
  require(drop.node >= 0 && drop.node <= 65535, "the node is 0..65535");
  require(drop.emulation >= -1 && drop.emulation <= 4, "the emulation is unknown or 0..4");

  require(plain_field(text, 1, -1) == comm, "the comm type is line 1's number");
  if (drop.comm == door32_file::Comm::telnet)
    require(plain_field(text, 2, -1) == drop.handle, "the socket is line 2's number");
  long long node = plain_field(text, 11, 0);
  require(node == drop.node, "the node is line 11's number");
  constexpr long long none = -1'000'000'000;
  long long minutes = plain_field(text, 9, none);
  long long expected = minutes == none || minutes == -1 ? -1 : minutes < 0 ? 0 : minutes;
  require(expected == drop.minutes_left, "the minutes left are line 9's number");
  return 0;
}
