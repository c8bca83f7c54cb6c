// The terminal's character set. The door speaks code page 437: a UTF-8 terminal gets its output
// in UTF-8, a code page 437 terminal the bytes unchanged. What a caller types is read the same
// way on either: a well-formed multi-byte UTF-8 character becomes its code page 437 byte (or is
// refused when code page 437 lacks it), every other byte is taken as code page 437 (iconv).
#pragma once

#include <cstddef>
#include <cstdint>

namespace charset {

enum class Mode { cp437, utf8 };

constexpr size_t out_growth = 3;  // a code page 437 byte becomes at most three UTF-8 bytes
constexpr int typed_limit = 4;    // most code page 437 bytes one typed byte can complete
// The start of a UTF-8 character with nothing behind it for this long was code page 437 (a
// slow line may split a character, so this is longer than a lone Esc's wait).
constexpr int64_t lone_start_ms = 200;

// Chooses the conversion of the output; false with a message when iconv lacks code page 437.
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

// Takes one byte the caller sent. Puts the code page 437 bytes it completes into `out`
// (typed_limit bytes) and gives their count. The start of a UTF-8 character is held until its
// last byte. A UTF-8 character that code page 437 lacks adds one to `refused` and gives
// nothing, except that on a code page 437 terminal a two-byte one is taken as the two code page
// 437 characters it shows there. Bytes held that turn out not to be UTF-8 come out as the code
// page 437 bytes they are.
int take(uint8_t byte, char* out, int& refused);

// Whether the start of a UTF-8 character is being held.
bool holding();

// Lets go of a held start of a character: no more bytes came, so they were code page 437.
int release(char* out);

}  // namespace charset
