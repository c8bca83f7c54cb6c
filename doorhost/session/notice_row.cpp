// A small ECMA-48 reader that only acts on SGR (CSI ... m) and skips every other sequence, and
// the notice sequences. The cursor is saved and restored twice over: with CSI s / CSI u, which
// ANSI.SYS had and BBS terminals keep, and with ESC 7 / ESC 8 (DECSC / DECRC), which VT-style
// terminals have; each kind of terminal drops the pair it does not know. The attributes are put
// back from what was followed, since CSI u restores none.

#include "doorhost/session/notice_row.h"

#include <cstdio>
#include <cstring>

namespace notice_row {
namespace {

constexpr int parameter_limit = 16;
constexpr char notice_style[] = "\x1b[0;1;33;44m";
constexpr char blank_style[] = "\x1b[0;40m";
// DECSC first: a terminal that reads CSI s as DECSLRM homes the cursor, and DECRC comes last.
constexpr char save_cursor[] =
    "\x1b"
    "7\x1b[s";
constexpr char restore_cursor[] =
    "\x1b[u\x1b"
    "8";
constexpr char save_cursor_vt[] =
    "\x1b"
    "7";
constexpr char restore_cursor_vt[] =
    "\x1b"
    "8";

enum class Reading { text, escape, csi, csi_private };

struct Attributes {
  bool bold = false, faint = false, underline = false, blink = false, reverse = false,
       conceal = false;
  int foreground = 0;  // the SGR number (30-37, 90-97), 0 for the default
  int background = 0;  // 40-47, 100-107, 0 for the default
};

struct Tracker {
  int rows = default_rows;
  int columns = default_columns;
  bool margins = false;
  Reading reading = Reading::text;
  int parameters[parameter_limit] = {};
  int count = 0;
  bool overflow = false;
  Attributes attributes;
};

Tracker tracker;

void apply_sgr() {
  Attributes& a = tracker.attributes;
  if (tracker.count == 0) a = Attributes{};
  for (int i = 0; i < tracker.count; ++i) {
    int p = tracker.parameters[i];
    if (p == 38 || p == 48) {
      // 256-colour and direct colour: their sub-parameters are skipped, the colour is taken
      // as the default (the door only uses the sixteen PC colours).
      int skip = i + 1 < tracker.count && tracker.parameters[i + 1] == 5 ? 2 : 4;
      (p == 38 ? a.foreground : a.background) = 0;
      i += skip;
      continue;
    }
    switch (p) {
      case 0:
        a = Attributes{};
        break;
      case 1:
        a.bold = true;
        break;
      case 2:
        a.faint = true;
        break;
      case 4:
        a.underline = true;
        break;
      case 5:
        a.blink = true;
        break;
      case 7:
        a.reverse = true;
        break;
      case 8:
        a.conceal = true;
        break;
      case 22:
        a.bold = a.faint = false;
        break;
      case 24:
        a.underline = false;
        break;
      case 25:
        a.blink = false;
        break;
      case 27:
        a.reverse = false;
        break;
      case 28:
        a.conceal = false;
        break;
      case 39:
        a.foreground = 0;
        break;
      case 49:
        a.background = 0;
        break;
      default:
        if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) a.foreground = p;
        if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) a.background = p;
        break;
    }
  }
}

void csi_byte(unsigned char byte) {
  if (byte >= '0' && byte <= '9') {
    if (tracker.count == 0) tracker.count = 1;
    int& p = tracker.parameters[tracker.count - 1];
    if (p < 10000) p = p * 10 + (byte - '0');
    return;
  }
  if (byte == ';' || byte == ':') {
    if (tracker.count == 0) tracker.count = 1;  // an empty first parameter is a 0
    if (tracker.count < parameter_limit) {
      tracker.parameters[tracker.count++] = 0;
    } else {
      tracker.overflow = true;
    }
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {  // other parameter and intermediate bytes
    tracker.reading = Reading::csi_private;
    return;
  }
  if (byte >= 0x40 && byte <= 0x7E && byte == 'm' && !tracker.overflow) apply_sgr();
  tracker.reading = Reading::text;
}

size_t put(char* out, size_t at, const char* text) {
  size_t length = std::strlen(text);
  std::memcpy(out + at, text, length);
  return at + length;
}

}  // namespace

void reset() {
  tracker = Tracker{};
}

void set_size(int columns, int rows, bool margins) {
  tracker.rows = rows > 0 ? rows : default_rows;
  tracker.columns = columns > 0 ? columns : default_columns;
  tracker.margins = margins;
}

int row() {
  return tracker.rows;
}

void watch(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    switch (tracker.reading) {
      case Reading::text:
        if (byte == 0x1b) tracker.reading = Reading::escape;
        break;
      case Reading::escape:
        if (byte == '[') {
          tracker.reading = Reading::csi;
          tracker.count = 0;
          tracker.overflow = false;
          std::memset(tracker.parameters, 0, sizeof tracker.parameters);
        } else {
          tracker.reading = byte == 0x1b ? Reading::escape : Reading::text;
        }
        break;
      case Reading::csi:
        if (byte == 0x1b) {
          tracker.reading = Reading::escape;
        } else {
          csi_byte(byte);
        }
        break;
      case Reading::csi_private:
        if (byte == 0x1b) tracker.reading = Reading::escape;
        if (byte >= 0x40 && byte <= 0x7E) tracker.reading = Reading::text;
        break;
    }
  }
}

size_t attributes(char* out) {
  const Attributes& a = tracker.attributes;
  int length = std::snprintf(out, sequence_limit, "\x1b[0%s%s%s%s%s%s", a.bold ? ";1" : "",
                             a.faint ? ";2" : "", a.underline ? ";4" : "", a.blink ? ";5" : "",
                             a.reverse ? ";7" : "", a.conceal ? ";8" : "");
  if (a.foreground != 0) length += std::snprintf(out + length, 8, ";%d", a.foreground);
  if (a.background != 0) length += std::snprintf(out + length, 8, ";%d", a.background);
  out[length++] = 'm';
  return static_cast<size_t>(length);
}

size_t show(const char* text, char* out) {
  char position[16];
  std::snprintf(position, sizeof position, "\x1b[%d;1H", tracker.rows);
  size_t at = put(out, 0, tracker.margins ? save_cursor_vt : save_cursor);
  at = put(out, at, position);
  at = put(out, at, notice_style);
  size_t width = static_cast<size_t>(tracker.columns > 1 ? tracker.columns - 1 : 1);
  size_t length = std::strlen(text);
  if (length > text_limit) length = text_limit;
  if (length > width) length = width;
  std::memcpy(out + at, text, length);
  at += length;
  if (tracker.margins) {
    // An erase to the end of the row would colour the terminal's row beyond the margins too:
    // the notice's colour is written out instead, up to the last column but one.
    size_t row_end = width < text_limit ? width : text_limit;
    while (length++ < row_end) out[at++] = ' ';
  } else {
    at = put(out, at, "\x1b[K");
  }
  at = put(out, at, tracker.margins ? restore_cursor_vt : restore_cursor);
  return at + attributes(out + at);
}

size_t clear(char* out) {
  char position[16];
  std::snprintf(position, sizeof position, "\x1b[%d;1H", tracker.rows);
  size_t at = put(out, 0, tracker.margins ? save_cursor_vt : save_cursor);
  at = put(out, at, position);
  at = put(out, at, blank_style);
  at = put(out, at, "\x1b[2K");
  at = put(out, at, tracker.margins ? restore_cursor_vt : restore_cursor);
  return at + attributes(out + at);
}

size_t leave_screen(char* out) {
  int length = std::snprintf(out, sequence_limit, "\x1b[0m\x1b[?25h\x1b[%d;1H\r\n", tracker.rows);
  return static_cast<size_t>(length);
}

}  // namespace notice_row
