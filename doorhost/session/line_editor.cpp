// The line editor as a routine over bytes in and echo bytes out; the session feeds it what the
// terminal sends and writes the echo back.

#include "doorhost/session/line_editor.h"

namespace line_editor {
namespace {

constexpr uint8_t escape = 27, backspace = 8, del = 127, bell = 7, cancel = 0x18, substitute = 0x1a;

// Where the editor is inside a sequence the caller typed.
enum class Escape {
  none,
  started,       // after ESC
  intermediate,  // ESC and intermediate bytes (ESC ( B), until the final byte
  csi,           // ESC [ parameters and intermediates, until the final byte
  single_shift,  // ESC O or ESC N: one more character
  text,          // OSC, DCS, APC, PM or SOS: a string up to BEL or ESC backslash
  text_escape,   // ESC inside such a string
};

struct Editor {
  Line line;
  Escape escape_state = Escape::none;
};

Editor editor;

// The byte after ESC.
bool after_escape(uint8_t byte) {
  Escape& state = editor.escape_state;
  if (byte == '[') {
    state = Escape::csi;
  } else if (byte == ']' || byte == 'P' || byte == '_' || byte == '^' || byte == 'X') {
    state = Escape::text;
  } else if (byte == 'O' || byte == 'N') {
    state = Escape::single_shift;
  } else if (byte >= 0x20 && byte <= 0x2F) {
    state = Escape::intermediate;
  } else if (byte == escape) {
    state = Escape::started;
  } else if (byte >= 0x30 && byte <= 0x7E) {
    state = Escape::none;  // ESC and one character: Alt and a key
  } else {
    state = Escape::none;  // not a sequence after all: the byte counts on its own
    return false;
  }
  return true;
}

// Inside a sequence: true while the byte belongs to it. A control byte that cannot be part of
// it (Enter among them) ends the sequence and then counts on its own, except inside a string,
// which only BEL, ESC backslash, CAN, SUB or Enter end.
bool swallow(uint8_t byte) {
  Escape& state = editor.escape_state;
  switch (state) {
    case Escape::none:
      return false;
    case Escape::started:
      return after_escape(byte);
    case Escape::intermediate:
    case Escape::csi:
    case Escape::single_shift:
      if (byte == del) return true;
      if (byte == escape) {
        state = Escape::started;
        return true;
      }
      if (state == Escape::csi && byte >= 0x20 && byte <= 0x3F) return true;
      if (state == Escape::intermediate && byte >= 0x20 && byte <= 0x2F) return true;
      {
        uint8_t lowest_final = state == Escape::csi            ? 0x40
                               : state == Escape::intermediate ? 0x30
                                                               : 0x20;
        state = Escape::none;
        return byte >= lowest_final && byte <= 0x7E;
      }
    case Escape::text:
      if (byte == '\r' || byte == '\n') {
        state = Escape::none;
        return false;
      }
      if (byte == escape) state = Escape::text_escape;
      if (byte == bell || byte == cancel || byte == substitute) state = Escape::none;
      return true;
    case Escape::text_escape:
      if (byte == '\\') {
        state = Escape::none;
        return true;
      }
      return after_escape(byte);
  }
  return false;
}

}  // namespace

void start(int maximum) {
  editor = Editor{};
  editor.line.maximum = maximum < 0 ? 0 : maximum > line_limit ? line_limit : maximum;
  editor.line.done = maximum <= 0;
}

int feed(uint8_t byte, char* echo) {
  Line& line = editor.line;
  if (line.done || swallow(byte)) return 0;
  if (byte == escape) {
    editor.escape_state = Escape::started;
    return 0;
  }
  if (byte == '\r' || byte == '\n') {
    line.done = true;
    return 0;
  }
  if (byte == backspace || byte == del) {
    if (line.length == 0) return 0;
    line.text[--line.length] = '\0';
    echo[0] = '\b', echo[1] = ' ', echo[2] = '\b';
    return 3;
  }
  if (byte < 0x20) return 0;
  if (line.length >= line.maximum) return refuse(echo);
  line.text[line.length++] = static_cast<char>(byte);
  line.text[line.length] = '\0';
  echo[0] = static_cast<char>(byte);
  return 1;
}

void idle() {
  if (editor.escape_state == Escape::started) editor.escape_state = Escape::none;
}

int refuse(char* echo) {
  echo[0] = static_cast<char>(bell);
  return 1;
}

const Line& line() {
  return editor.line;
}

}  // namespace line_editor
