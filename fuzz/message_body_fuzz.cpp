// A message body as any bytes, under the InterBBS receiver and subject: the first byte picks the
// line length and whether a UTF-8 kludge is held beside the text; the rest is the text. The
// parser refuses with a reason, passes over, or hands out a post that keeps every promise.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "doorhost/wall/ftn/ftn_message.h"
#include "fuzz/ftn_fuzz_area.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int line_length = 1 + (data[0] & 0x7F) % 79;
  interbbs::Message message;
  std::snprintf(message.to, sizeof message.to, "IBBS1LINE");
  std::snprintf(message.subject, sizeof message.subject, "InterBBS Oneliner");
  if (data[0] & 0x80) {
    std::snprintf(message.kludges[0], sizeof message.kludges[0], "CHRS: UTF-8 4");
    message.kludge_count = 1;
  }
  std::vector<char> text(data + 1, data + size);  // exactly the bytes, so overreads are caught
  message.text = text.data();
  message.text_size = text.size();
  interbbs::Post post;
  char reason[512];
  std::memset(reason, 'x', sizeof reason);
  switch (interbbs::parse_post(message, line_length, post, reason, sizeof reason)) {
    case interbbs::BodyVerdict::post:
      ftn_fuzz_area::check_post(post, line_length);
      break;
    case interbbs::BodyVerdict::bad:
      fuzz_check::require(std::memchr(reason, '\0', sizeof reason) != nullptr && reason[0] != 'x',
                          "a refused post has a reason");
      break;
    case interbbs::BodyVerdict::not_a_post:
      fuzz_check::require(false, "the receiver and subject make it a post");
  }
  return 0;
}
