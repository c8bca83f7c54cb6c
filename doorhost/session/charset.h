// The terminal's character set: the door speaks code page 437; a UTF-8 terminal gets UTF-8 and
// what it types is turned back into code page 437 (with iconv). A code page 437 terminal gets
// the bytes unchanged. ASCII, and so every escape sequence, passes unchanged either way.
#pragma once

#include <cstddef>

namespace charset {

enum class Mode { cp437, utf8 };

constexpr size_t out_growth = 3;  // a code page 437 byte becomes at most three UTF-8 bytes

// Chooses the conversion; false with a message when iconv lacks code page 437.
bool start(Mode mode, char* error, size_t error_size);
void reset();
Mode mode();

// The mode a locale's codeset (nl_langinfo(CODESET)) asks for.
Mode mode_for_codeset(const char* codeset);

// The mode a telnet caller's terminal type asks for: code page 437 for the BBS terminals (ANSI,
// ANSI-BBS, SyncTERM, PuTTY-SCO, in any letter case) and when no type was announced, UTF-8 for
// every other type (xterm, *-256color, ...).
Mode mode_for_terminal_type(const char* type);

// Door text for the terminal; `out` holds at least out_growth * length bytes. Returns its length.
size_t to_terminal(const char* text, size_t length, char* out);

// Terminal bytes for the door; `out` holds at least `length` bytes. A character split across
// two reads is completed by the next call. Characters code page 437 lacks, and bytes that are
// not UTF-8, are left out and counted in `refused`. Returns the number of bytes in `out`.
size_t from_terminal(const char* bytes, size_t length, char* out, int& refused);

}  // namespace charset
