// What a telnet caller sends, as any bytes, through the path it takes in a node: the telnet
// stream (commands, NAWS, TTYPE, IAC), the line ends, the charset, the key decoder and the line
// editor, in reads of any size with pauses between them. The first byte chooses the stream's
// mode and the charset; then each step is a header byte (what, and how many bytes follow) and
// its bytes. Promises checked: no read gives more than came in, the window size and terminal
// type stay in range and printable, a passive stream never answers, a negotiating one answers
// each command at most once (one short reply per command that came, and the terminal type asked
// for once), the door's bytes go out with IAC doubled and nothing else, no line feed is left
// after the line ends are folded, and a line holds only printable characters.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doorhost/channels/telnet_stream.h"
#include "doorhost/session/charset.h"
#include "doorhost/session/key_decoder.h"
#include "doorhost/session/line_editor.h"
#include "doorhost/session/line_ends.h"
#include "fuzz/fuzz_check.h"

using fuzz_check::require;

namespace {

constexpr int line_maximum = 40;
constexpr int64_t pause_ms = key_decoder::lone_escape_ms + 10;
constexpr size_t answer_length = 3;        // IAC WILL/WONT/DO/DONT option
constexpr size_t type_request_length = 6;  // IAC SB TTYPE SEND IAC SE
constexpr unsigned char iac = 0xff, sb = 0xfa, compress2 = 86;

std::string wire;  // what the stream sent to the caller

struct Replies {
  size_t commands = 0;      // IAC bytes that came from the caller, an upper bound of its commands
  size_t answered = 0;      // bytes the stream sent in reply
  bool compressed = false;  // the caller asked for MCCP, after which libtelnet inflates its input
  unsigned char last[2] = {};
};

Replies replies;

// Counts what may deserve a reply; a caller's own compressed stream is left out of the bound.
void count_commands(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] == iac) ++replies.commands;
    if (replies.last[1] == iac && replies.last[0] == sb && bytes[i] == compress2)
      replies.compressed = true;
    replies.last[1] = replies.last[0];
    replies.last[0] = bytes[i];
  }
}

bool sink(const char* bytes, size_t length) {
  wire.append(bytes, length);
  return true;
}

void check_peer() {
  const telnet_stream::Peer& peer = telnet_stream::peer();
  require(peer.columns >= 0 && peer.columns <= 65535 && peer.rows >= 0 && peer.rows <= 65535,
          "the window size is 0..65535 each way");
  require(fuzz_check::text_within(peer.terminal_type, sizeof peer.terminal_type,
                                  [](unsigned char c) { return c > ' ' && c < 0x7f; }),
          "the terminal type is printable ASCII and ends within its buffer");
}

void check_line() {
  const line_editor::Line& line = line_editor::line();
  require(line.length >= 0 && line.length <= line.maximum, "a line keeps to its maximum");
  require(static_cast<int>(std::strlen(line.text)) == line.length, "a line's length is its text's");
  for (int i = 0; i < line.length; ++i)
    require(fuzz_check::printable(static_cast<unsigned char>(line.text[i])),
            "a line holds only printable characters");
}

void take_events(const key_decoder::Event* events, int count) {
  require(count >= 0 && count <= key_decoder::events_limit, "the decoder keeps to its events");
  for (int i = 0; i < count; ++i) {
    if (events[i].kind == key_decoder::Event::key) continue;
    require(events[i].value >= 0 && events[i].value <= 255, "a byte event is a byte");
    char echo[line_editor::echo_limit];
    int length = line_editor::feed(static_cast<uint8_t>(events[i].value), echo);
    require(length >= 0 && length <= line_editor::echo_limit, "the echo keeps to its limit");
    check_line();
    if (line_editor::line().done) line_editor::start(line_maximum);
  }
}

// One read from the socket, as the session takes it.
void receive(const uint8_t* bytes, size_t length, int64_t now) {
  std::vector<char> in(bytes, bytes + length);  // exactly as long as the read, for the sanitizer
  std::vector<char> out(length);
  size_t sent_before = wire.size();
  count_commands(bytes, length);
  size_t got = telnet_stream::receive(in.data(), length, out.data());
  require(got <= length, "a read gives no more bytes than came in");
  replies.answered += wire.size() - sent_before;
  if (!replies.compressed)
    require(replies.answered <= answer_length * replies.commands + type_request_length,
            "each command is answered at most once");
  if (!telnet_stream::peer().failed) check_peer();
  got = line_ends::fold(out.data(), got);
  require(std::find(out.begin(), out.begin() + static_cast<long>(got), '\n') ==
              out.begin() + static_cast<long>(got),
          "every line feed is folded");
  key_decoder::Event events[key_decoder::events_limit];
  for (size_t i = 0; i < got; ++i) {
    char text[charset::typed_limit];
    int refused = 0;
    int converted = charset::take(static_cast<uint8_t>(out[i]), text, refused);
    require(converted >= 0 && converted <= charset::typed_limit,
            "one byte in completes at most the longest UTF-8 character");
    require(refused == 0 || converted == 0, "a refused character gives nothing");
    for (int k = 0; k < converted; ++k)
      take_events(events, key_decoder::feed(static_cast<uint8_t>(text[k]), now, events));
  }
  take_events(events, key_decoder::expire(now, events));
}

// The door's bytes to the caller: exactly them, with every IAC doubled.
void send(const uint8_t* bytes, size_t length) {
  if (telnet_stream::peer().failed) return;
  std::vector<char> door(bytes, bytes + length);
  wire.clear();
  require(telnet_stream::send(door.data(), length), "a send to a present caller succeeds");
  std::string expected;
  for (char c : door) {
    expected += c;
    if (c == '\xff') expected += c;
  }
  require(wire == expected, "the door's bytes go out with IAC doubled and nothing else");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto mode = (data[0] & 1) != 0 ? telnet_stream::Mode::passive : telnet_stream::Mode::negotiate;
  char error[256];
  require(charset::start((data[0] & 2) != 0 ? charset::Mode::utf8 : charset::Mode::cp437, error,
                         sizeof error),
          "iconv knows code page 437");
  line_ends::reset();
  key_decoder::reset();
  line_editor::start(line_maximum);
  wire.clear();
  replies = Replies{};
  telnet_stream::start(mode, sink);
  require(!telnet_stream::peer().failed, "the stream starts");
  if (mode == telnet_stream::Mode::passive)
    require(wire.empty(), "a passive stream offers nothing");

  int64_t now = 0;
  size_t at = 1;
  while (at < size) {
    uint8_t header = data[at++];
    size_t length = (header & 0x3f) + 1u;
    if (length > size - at) length = size - at;
    const uint8_t* bytes = data + at;
    at += length;
    size_t sent_before = wire.size();
    switch (header >> 6) {
      case 0:
      case 1:
        receive(bytes, length, now);
        break;
      case 2:  // a pause long enough for a lone Esc, then a read
        now += pause_ms;
        receive(bytes, length, now);
        break;
      default:
        send(bytes, length);
        sent_before = wire.size();
        break;
    }
    if (mode == telnet_stream::Mode::passive)
      require(wire.size() == sent_before, "a passive stream answers nothing");
  }
  telnet_stream::finish();
  charset::reset();
  return 0;
}
