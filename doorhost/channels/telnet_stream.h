// The telnet protocol on one connection, through libtelnet: commands taken out of what comes
// in, IAC doubled in what goes out, and, for a caller who connected to us, the options that a
// BBS offers (WILL ECHO, WILL SGA, BINARY both ways, DO NAWS, DO TTYPE) with the window size
// and the terminal type that come back. No request is ever answered twice. A socket that a BBS
// handed over was negotiated already; there the stream only escapes and strips.
#pragma once

#include <cstddef>

namespace telnet_stream {

constexpr size_t wire_limit = 8192;  // protocol bytes held before they are handed to the sink
constexpr size_t type_limit = 41;

enum class Mode { negotiate, passive };

// Where the bytes for the wire go; false when the peer is gone.
using Sink = bool (*)(const char* bytes, size_t length);

struct Peer {
  char terminal_type[type_limit] = {};  // printable ASCII only, empty until announced
  int columns = 0;                      // from NAWS, 0 until announced
  int rows = 0;
  bool type_settled = false;  // the type was announced or refused
  bool size_settled = false;  // the window size was announced or refused
  bool answered = false;  // the peer sent a telnet command (an answer, an offer, a subnegotiation)
  bool failed = false;    // the sink failed, or libtelnet met an error it cannot go past
};

// Starts the stream; in negotiate mode the offers go out at once.
void start(Mode mode, Sink sink);
void finish();

// Takes bytes from the wire; puts the caller's own bytes into `out` (room for `length` bytes)
// and gives their count.
size_t receive(const char* wire, size_t length, char* out);

// Sends the door's bytes with every IAC doubled. False once the stream failed.
bool send(const char* bytes, size_t length);

const Peer& peer();

}  // namespace telnet_stream
