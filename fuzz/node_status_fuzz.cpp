// The node status file as any bytes: what the reader takes is in range, printable, and reads
// back the same after it is written again; nothing is read past the text given.

#include <cstdint>
#include <cstring>
#include <vector>

#include "doorhost/server/node_status.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

namespace {

bool same(const node_status::Status& a, const node_status::Status& b) {
  return a.node == b.node && a.pid == b.pid && a.since == b.since &&
         std::strcmp(a.peer, b.peer) == 0 && std::strcmp(a.door, b.door) == 0 &&
         std::strcmp(a.user, b.user) == 0 && std::strcmp(a.terminal, b.terminal) == 0 &&
         a.columns == b.columns && a.rows == b.rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  node_status::Status status;
  if (!node_status::parse(text.data(), text.size(), status)) return 0;
  require(status.node >= 0 && status.node <= 65535, "the node is 0..65535");
  require(status.pid >= 1, "a status file names a process");
  require(status.since >= 0, "the start time is not before the epoch");
  require(
      status.columns >= 0 && status.columns <= 65535 && status.rows >= 0 && status.rows <= 65535,
      "the window size is 0..65535 each way");
  struct Field {
    const char* text;
    size_t size;
  };
  for (Field field :
       {Field{status.peer, sizeof status.peer}, Field{status.door, sizeof status.door},
        Field{status.user, sizeof status.user}, Field{status.terminal, sizeof status.terminal}})
    require(fuzz_check::text_within(field.text, field.size, fuzz_check::printable),
            "every text is printable and ends within its buffer");

  char again[node_status::file_limit];
  size_t length = node_status::format(status, again, sizeof again);
  require(length < sizeof again, "the written form fits a status file");
  node_status::Status back;
  require(node_status::parse(again, length, back), "a written status reads back");
  require(same(status, back), "a written status reads back as it was");
  return 0;
}
