// The byte channel that a session runs over: the caller's bytes in, the door's bytes out, and the
// hang-up. Each kind of channel (local terminal, standard I/O, raw socket, telnet, ...) is one
// row of function pointers in the table below; a process runs exactly one channel at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace channel {

constexpr size_t terminal_type_limit = 41;  // 40 characters and the zero byte
constexpr size_t error_limit = 512;

// What a channel learnt about the caller's terminal while it started; empty and 0 for unknown.
struct Terminal {
  char type[terminal_type_limit] = {};
  int columns = 0;
  int rows = 0;
  bool is_tty = false;   // the channel is a local terminal (the locale says its character set)
  unsigned changes = 0;  // counts the changes of the above while the channel runs
};

// How a channel is started.
struct Start {
  int fd = -1;                      // the descriptor it takes over (a socket, or -1 for stdio)
  bool want_terminal_type = false;  // wait a moment for the caller's terminal type too, not
                                    // only his window size, if he can say
};

enum class Started { ready, declined, closed, failed };

// One kind of channel. The routines work on the channel this process has started.
//   start:  takes the descriptor over and does any handshake. `declined` means that the peer
//           wanted nothing from the door (no visit, no error); `closed` that it went away
//           before it sent a single byte (a bare connect, as a health check makes: no visit,
//           no error either); `failed` leaves a message.
//   read:   the caller's bytes with any protocol taken out, waiting at most `timeout_ms`
//           (0: never waits; -1: no limit). Gives the count, 0 for nothing yet, -1 once the
//           caller is gone. An ending signal ends the wait with 0, so that the session can
//           look at its signals.
//   write:  every byte, with any protocol escaping added; false once the caller is gone.
//   finish: ends the channel: restores what start changed and lets go of the descriptor.
struct Kind {
  const char* name;
  Started (*start)(const Start& start, char* error, size_t error_size);
  int (*read)(char* out, size_t size, int timeout_ms);
  bool (*write)(const char* bytes, size_t length);
  void (*finish)();
};

// The kinds this program knows, by name: "local", "stdio", "raw", "raw-handed", "telnet",
// "telnet-handed", "websocket", "ssh".
const Kind* find(const char* name);

// Filled by the started channel's start routine.
extern Terminal terminal;

}  // namespace channel
