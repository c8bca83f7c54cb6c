// The host's line editor behind host_input: echo, Backspace and DEL erase, at most the maximum
// of printable code page 437 characters, Enter ends. Control bytes and whole sequences (ESC,
// CSI, SS3, and the strings of OSC, DCS, APC, PM and SOS) are swallowed however the bytes are
// split, so no line can carry a sequence, or a sequence's text, to other callers' terminals.
#pragma once

#include <cstdint>

namespace line_editor {

constexpr int line_limit = 79;  // the door's line buffers hold 79 characters and a zero byte
constexpr int echo_limit = 4;   // most echo bytes for one byte typed

struct Line {
  char text[line_limit + 1] = {};
  int length = 0;
  int maximum = 0;
  bool done = false;
};

// Starts a line of at most `maximum` characters (held at 0..line_limit). A maximum of 0 or
// less gives a line that is done at once and empty.
void start(int maximum);

// Takes one typed byte (code page 437); puts what the terminal should show into `echo` and
// gives its length.
int feed(uint8_t byte, char* echo);

// No byte came for a while: an ESC with nothing behind it was the Esc key alone. A sequence
// that got further than its ESC stays open until its end comes.
void idle();

// A character that cannot be taken (the terminal's character set could not map it): a bell.
int refuse(char* echo);

const Line& line();

}  // namespace line_editor
