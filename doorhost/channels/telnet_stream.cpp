// libtelnet does the parsing, the escaping and the option state (RFC 1143's Q method, which
// never answers a request for a state that is already in force). What libtelnet would still
// answer twice is a refusal: a peer repeating WILL or DO for an option we do not take gets
// its WONT or DONT once. NAWS is parsed here, since libtelnet passes it on as raw bytes.

#include "doorhost/channels/telnet_stream.h"

#include <libtelnet.h>

#include <cstring>

namespace telnet_stream {
namespace {

constexpr int option_count = 256;
constexpr size_t naws_length = 4;

const telnet_telopt_t offered_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},  {-1, 0, 0},
};

struct Stream {
  telnet_t* telnet = nullptr;
  Mode mode = Mode::negotiate;
  Sink sink = nullptr;
  Peer peer;
  char wire[wire_limit] = {};
  size_t wire_length = 0;
  char* data = nullptr;  // where receive puts the caller's bytes
  size_t data_length = 0;
  size_t data_room = 0;
  bool type_asked = false;
  int refusal_scan = 0;                // 0: data, 1: after IAC, 2: after IAC WONT
  bool refused[2][option_count] = {};  // [0]: WONT sent, [1]: DONT sent, since the last WILL/DO
};

Stream stream;

void flush_wire() {
  if (stream.wire_length == 0) return;
  if (stream.sink == nullptr || !stream.sink(stream.wire, stream.wire_length))
    stream.peer.failed = true;
  stream.wire_length = 0;
}

void queue_wire(const char* bytes, size_t length) {
  while (length > 0) {
    if (stream.wire_length == wire_limit) flush_wire();
    size_t room = wire_limit - stream.wire_length;
    size_t take = length < room ? length : room;
    std::memcpy(stream.wire + stream.wire_length, bytes, take);
    stream.wire_length += take;
    bytes += take;
    length -= take;
  }
}

// A negotiation that libtelnet sends; false for a refusal that went out already.
bool first_answer(const unsigned char* bytes, size_t length) {
  if (length != 3 || bytes[0] != TELNET_IAC) return true;
  unsigned char option = bytes[2];
  switch (bytes[1]) {
    case TELNET_WILL:
      stream.refused[0][option] = false;
      return true;
    case TELNET_DO:
      stream.refused[1][option] = false;
      return true;
    case TELNET_WONT:
    case TELNET_DONT: {
      bool& sent = stream.refused[bytes[1] == TELNET_WONT ? 0 : 1][option];
      if (sent) return false;
      sent = true;
      return true;
    }
    default:
      return true;
  }
}

void take_window_size(const char* bytes, size_t length) {
  if (length != naws_length) return;  // a malformed or oversized answer changes nothing
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  stream.peer.columns = b[0] << 8 | b[1];
  stream.peer.rows = b[2] << 8 | b[3];
  stream.peer.size_settled = true;
}

void take_terminal_type(const char* name) {
  size_t length = 0;
  for (; name != nullptr && *name != '\0' && length < type_limit - 1; ++name) {
    if (*name > ' ' && *name < 0x7f) stream.peer.terminal_type[length++] = *name;
  }
  stream.peer.terminal_type[length] = '\0';
  stream.peer.type_settled = true;
}

void on_event(telnet_t* telnet, telnet_event_t* event, void* /*user_data*/) {
  switch (event->type) {
    case TELNET_EV_DATA: {
      size_t room = stream.data_room - stream.data_length;
      size_t take = event->data.size < room ? event->data.size : room;
      if (stream.data != nullptr)
        std::memcpy(stream.data + stream.data_length, event->data.buffer, take);
      stream.data_length += take;
      break;
    }
    case TELNET_EV_SEND:
      if (first_answer(reinterpret_cast<const unsigned char*>(event->data.buffer),
                       event->data.size))
        queue_wire(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE && stream.mode == Mode::negotiate &&
          !stream.type_asked) {
        stream.type_asked = true;
        telnet_ttype_send(telnet);
      }
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) stream.peer.type_settled = true;
      if (event->neg.telopt == TELNET_TELOPT_NAWS) stream.peer.size_settled = true;
      break;
    case TELNET_EV_TTYPE:
      if (event->ttype.cmd == TELNET_TTYPE_IS) take_terminal_type(event->ttype.name);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (event->sub.telopt == TELNET_TELOPT_NAWS)
        take_window_size(event->sub.buffer, event->sub.size);
      break;
    case TELNET_EV_ERROR:
      stream.peer.failed = true;
      break;
    default:  // other commands (AYT, IP, NOP, ...) and warnings are taken out and dropped
      break;
  }
}

// libtelnet reports no event when a peer refuses an option we asked for (WONT while we wait
// for WILL), so the refusals of the terminal type and the window size are watched for on the
// raw bytes, and with them whether the peer speaks telnet at all.
void watch_type_refusal(const char* wire, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(wire[i]);
    if (stream.refusal_scan == 1 && byte >= TELNET_SB && byte <= TELNET_DONT)
      stream.peer.answered = true;
    if (stream.refusal_scan == 2 && byte == TELNET_TELOPT_TTYPE) stream.peer.type_settled = true;
    if (stream.refusal_scan == 2 && byte == TELNET_TELOPT_NAWS) stream.peer.size_settled = true;
    stream.refusal_scan = stream.refusal_scan == 0 && byte == TELNET_IAC    ? 1
                          : stream.refusal_scan == 1 && byte == TELNET_WONT ? 2
                                                                            : 0;
  }
}

}  // namespace

void start(Mode mode, Sink sink) {
  finish();
  stream.mode = mode;
  stream.sink = sink;
  if (mode == Mode::passive) {
    // Proxy mode: libtelnet parses and reports, but answers nothing.
    stream.telnet = telnet_init(nullptr, on_event, TELNET_FLAG_PROXY, nullptr);
  } else {
    stream.telnet = telnet_init(offered_options, on_event, 0, nullptr);
  }
  if (stream.telnet == nullptr) {
    stream.peer.failed = true;
    return;
  }
  if (mode == Mode::negotiate) {
    telnet_negotiate(stream.telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(stream.telnet, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(stream.telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(stream.telnet, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(stream.telnet, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(stream.telnet, TELNET_DO, TELNET_TELOPT_TTYPE);
    flush_wire();
  }
}

void finish() {
  if (stream.telnet != nullptr) telnet_free(stream.telnet);
  stream = Stream{};
}

size_t receive(const char* wire, size_t length, char* out) {
  if (stream.telnet == nullptr) return 0;
  stream.data = out;
  stream.data_length = 0;
  stream.data_room = length;
  watch_type_refusal(wire, length);
  telnet_recv(stream.telnet, wire, length);
  stream.data = nullptr;
  flush_wire();
  return stream.data_length;
}

bool send(const char* bytes, size_t length) {
  if (stream.telnet == nullptr || stream.peer.failed) return false;
  telnet_send(stream.telnet, bytes, length);
  flush_wire();
  return !stream.peer.failed;
}

const Peer& peer() {
  return stream.peer;
}

}  // namespace telnet_stream
