// The line editor as a routine over bytes in and echo bytes out; the session feeds it what the
// terminal sends and writes the echo back.

#include "doorhost/session/line_editor.h"

namespace line_editor {
namespace {

constexpr uint8_t escape = 27, backspace = 8, del = 127, bell = 7;

enum class Escape { none, started, csi, ss3 };

struct Editor {
  Line line;
  Escape escape_state = Escape::none;
};

Editor editor;

// Inside an escape sequence: true while the byte belongs to it.
bool swallow(uint8_t byte) {
  switch (editor.escape_state) {
    case Escape::none:
      return false;
    case Escape::started:
      editor.escape_state = byte == '[' ? Escape::csi : byte == 'O' ? Escape::ss3 : Escape::none;
      if (byte == escape) editor.escape_state = Escape::started;
      return true;
    case Escape::ss3:
      editor.escape_state = Escape::none;
      return true;
    case Escape::csi:
      if (byte >= 0x20 && byte <= 0x3F) return true;
      editor.escape_state = Escape::none;
      return byte >= 0x40 && byte <= 0x7E;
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
  editor.escape_state = Escape::none;
}

int refuse(char* echo) {
  echo[0] = static_cast<char>(bell);
  return 1;
}

const Line& line() {
  return editor.line;
}

}  // namespace line_editor
