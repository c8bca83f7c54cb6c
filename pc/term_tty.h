// The terminal device of the term frontend: standard input and output, raw mode and its
// restoration on every way out (signals included), the size, non-blocking input, and a writer
// thread, so a terminal that lags makes frames drop instead of holding the machine back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::tty {

constexpr size_t WriterBytesLimit = 2 * 1024 * 1024;  // one frame's bytes, a sixel picture too
constexpr size_t RestoreBytesLimit = 256;

struct Size {
  int columns = 0, rows = 0;       // 0 when not known
  int x_pixels = 0, y_pixels = 0;  // 0 when not known
};

bool OutputIsTerminal();
bool InputIsTerminal();
bool OutputIsFile();  // a regular file: nothing shows there
Size TerminalSize();  // of standard output; all 0 when it is no terminal

// Raw mode on standard input when it is a terminal; signal handlers that end the run (the
// first INT, TERM, HUP or QUIT asks, a second one restores at once and exits) and that restore
// the terminal before a crash ends the program. `restore` is written on those emergency ways out.
void Enter(const char* restore, size_t restore_size);
void SetRestore(const char* restore, size_t restore_size);  // replaces the restore bytes
void Leave();       // the terminal modes as they were; discards unread input
int TakeSignal();   // the ending signal received, or 0
bool TakeResize();  // the window size changed since the last call

// Reads what input there is without waiting: the byte count, 0 for none, -1 when the input
// closed. `wait_ms` > 0 waits that long for the first byte.
int Read(uint8_t* out, int limit, int wait_ms);

// The writer thread. Fill Buffer() only while Idle(), then Submit the byte count.
void StartWriter();
bool Idle();
char* Buffer();
void Submit(size_t bytes);
bool Failed();                                  // a write failed: the terminal is gone
void StopWriter();                              // waits until everything submitted is written
bool WriteNow(const char* bytes, size_t size);  // straight out, without the thread

}  // namespace pc::tty
