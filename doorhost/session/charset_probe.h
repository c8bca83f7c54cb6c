// The terminal test at the start of a visit. For the character set the host puts the cursor
// in column 1, writes one two-byte UTF-8 character and asks where the cursor is (ESC [ 6 n): a
// UTF-8 terminal shows one character and answers column 2, a code page 437 terminal shows two
// and answers column 3. For a terminal wider than the door's screen it asks first whether the
// terminal has left and right margins (DECRQM of mode 69, DECLRMM); terminals answer in order,
// so the position report comes last and ends the wait. The answers are taken out of what the
// caller sends meanwhile; everything else is kept for the door. No answer, or one that says
// neither, leaves the character set to the terminal type or locale, and the door's screen at the
// terminal's left edge.
#pragma once

#include <cstddef>

#include "doorhost/session/charset.h"

namespace charset_probe {

constexpr int answer_wait_ms = 400;  // how long the terminal may take to answer
constexpr size_t held_limit = 16;    // longest answer held while it is read

// Column 1, the e acute in UTF-8 (C3 A9), the position request.
constexpr char request[] = "\r\xc3\xa9\x1b[6n";
// Whether the left and right margin mode is known, then a position request that ends the wait.
constexpr char margins_request[] = "\x1b[?69$p";
constexpr char position_request[] = "\x1b[6n";
// Blanks the probe's cells again and goes back to column 1.
constexpr char cleanup[] = "\r   \r";

enum class Answer { none, utf8, cp437, unclear };
enum class Margins { unknown, offered, lacking };

void reset();

// Takes bytes that came while the answer is awaited. Bytes that are not part of a position
// or mode report go to `kept` (room for `length` + held_limit bytes); gives their count.
size_t feed(const char* bytes, size_t length, char* kept);

// The start of a report still held when the wait is over, for the key path (which drops a
// report that it sees whole). Gives its count.
size_t release(char* kept);

// What the first position report said; none while no report came.
Answer answer();

// What the first report on the margin mode said; unknown while none came.
Margins margins();

// The mode an answer asks for.
bool decided(Answer answer, charset::Mode& mode);

}  // namespace charset_probe
