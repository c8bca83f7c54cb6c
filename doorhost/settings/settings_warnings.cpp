// The settings looked at as the door uses them: numbers cut to five characters and converted as
// host_atoi does, colours sent only for 0-15 (backgrounds 0-7), cursor moves sent only up to
// column 79 and row 24, the line length held to 0..79. One warning per key for its own value,
// then the places that two keys make together (the wall's rows, the input frame, the labels).

#include "doorhost/settings/settings_warnings.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "doorhost/host/host_ops.h"
#include "doorhost/settings/settings_source.h"

namespace settings_warnings {
namespace {

constexpr int number_read_limit = 5;   // the door reads a number key as five characters
constexpr int label_read_limit = 25;   // and a label as 25
constexpr int value_limit = 255;       // the longest value a settings line can hold
constexpr int line_length_limit = 79;  // a stored line holds 79 characters
constexpr int last_fg_colour = 15;
constexpr int last_bg_colour = 7;
constexpr int bright_bit = 8;
constexpr int screen_columns = 80;
constexpr int last_placed_column = 79;  // the door sends no cursor move beyond these
constexpr int last_placed_row = 24;
constexpr int wall_rows = 10;
constexpr int menu_rows = 3;
constexpr int frame_mark_width = 3;  // each mark of the input frame takes three columns
constexpr int input_row = 23;        // the input frame's row and the credits line's

struct Number {
  const char* key = "";
  char value[value_limit + 1] = {};
  int line = 0;
  int number = 0;       // what the door reads
  bool usable = false;  // a number, no warning of its own
};

struct Label {
  const char* key = "";
  char value[value_limit + 1] = {};
  int line = 0;
  int shown = 0;  // characters the door shows
};

struct Look {
  const char* path = "";
  Found* found = nullptr;
  Number x, y, c, l, m_x, m_y, m_tc, m_tb, m_nc, m_nb;
  Label m_1, m_2, m_3;
  int line_length = 0;  // l as the door holds it
};

Look look_at;

void warn(const char* key, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

void warn(const char* key, int line, const char* format, ...) {
  Found& found = *look_at.found;
  if (found.count == warning_limit) return;
  Warning& warning = found.warnings[found.count++];
  warning = Warning{};
  warning.line = line;
  std::snprintf(warning.key, sizeof warning.key, "%s", key);
  va_list values;
  va_start(values, format);
  std::vsnprintf(warning.text, sizeof warning.text, format, values);
  va_end(values);
}

bool is_number(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  if (*text < '0' || *text > '9') return false;
  while (*text >= '0' && *text <= '9') ++text;
  return *text == '\0';
}

void read_value(const char* key, char* value, int& line) {
  host_ops::get_setting_op(look_at.path, key, value, value_limit);
  line = settings_source::key_line(look_at.path, key);
}

// The key read as the door reads it, with a warning when its text is no number the door takes
// whole.
void read_number(Number& n, const char* key) {
  n = Number{};
  n.key = key;
  read_value(key, n.value, n.line);
  char cut[number_read_limit + 1] = {};
  std::memcpy(cut, n.value, number_read_limit);  // the read limit cuts; `value` is long enough
  n.number = host_ops::atoi_op(cut);
  if (n.line == 0) {
    warn(key, 0, "missing; the door reads it as 0");
  } else if (n.value[0] == '\0') {
    warn(key, n.line, "empty; the door reads it as 0");
  } else if (std::strlen(n.value) > number_read_limit && is_number(n.value)) {
    warn(key, n.line,
         "\"%s\" is longer than %d characters; the door reads only \"%s\", which is %d", n.value,
         number_read_limit, cut, n.number);
  } else if (!is_number(cut) || std::strlen(n.value) > number_read_limit) {
    warn(key, n.line, "\"%s\" is not a number; the door reads it as %d", n.value, n.number);
  } else {
    n.usable = true;
  }
}

void read_label(Label& label, const char* key) {
  label = Label{};
  label.key = key;
  read_value(key, label.value, label.line);
  int length = static_cast<int>(std::strlen(label.value));
  label.shown = length < label_read_limit ? length : label_read_limit;
  if (label.line == 0) {
    warn(key, 0, "missing; the menu item has no label");
  } else if (length > label_read_limit) {
    warn(key, label.line, "%d characters; the door shows only the first %d, \"%.*s\"", length,
         label_read_limit, label_read_limit, label.value);
  }
  // The door prints a label as it stands, so a control byte in it acts on every caller's
  // terminal (a CR sends the cursor to the row's start, an ESC starts a sequence).
  for (int i = 0; i < label.shown; ++i) {
    auto byte = static_cast<unsigned char>(label.value[i]);
    if (byte < 0x20 || byte == 0x7f) {
      warn(key, label.line,
           "holds the control byte \\x%02X at character %d; the door sends it to every "
           "caller's terminal as it is",
           byte, i + 1);
      break;
    }
  }
}

void check_foreground(const Number& n) {
  if (!n.usable || (n.number >= 0 && n.number <= last_fg_colour)) return;
  warn(n.key, n.line,
       "%d is no PC colour (0 to 15); the door sends no colour for it, so the text keeps the "
       "colour in use before it",
       n.number);
}

// A background of 8-15: the door sends none; the foreground before it decides what shows, the
// terminal's default background after colours 0-7 (whose sequence resets), the background left
// in use after colours 8-15.
void check_background(const Number& n, const Number& foreground) {
  if (!n.usable || (n.number >= 0 && n.number <= last_bg_colour)) return;
  if (n.number > last_bg_colour && n.number <= last_fg_colour) {
    const char* left = foreground.usable && foreground.number >= 0 && foreground.number < bright_bit
                           ? "the terminal's default background"
                           : "the background left in use before it";
    warn(n.key, n.line,
         "%d: backgrounds are 0 to 7, there are no bright ones; the door sends no background "
         "for it, so the item shows %s (%d gives the same hue)",
         n.number, left, n.number - bright_bit);
    return;
  }
  warn(n.key, n.line, "%d is no background colour (0 to 7); the door sends no background for it",
       n.number);
}

void check_column(const Number& n, const char* what) {
  if (!n.usable) return;
  if (n.number < 1) {
    warn(n.key, n.line, "column %d is off the screen's left edge; the terminal puts %s in column 1",
         n.number, what);
  } else if (n.number > last_placed_column) {
    warn(n.key, n.line,
         "column %d is off the screen: the door moves the cursor to columns 1 to %d only, so %s "
         "would print wherever the cursor stands",
         n.number, last_placed_column, what);
  }
}

// A block of `rows` rows from row n; `what` names its last row.
void check_rows(const Number& n, int rows, const char* what) {
  if (!n.usable) return;
  int last = n.number + rows - 1;
  if (n.number < 1) {
    warn(n.key, n.line, "row %d is off the screen's top edge; the terminal puts it on row 1",
         n.number);
  } else if (last > last_placed_row) {
    warn(n.key, n.line,
         "%s would reach row %d: the door moves the cursor to rows 1 to %d only, so what falls "
         "beyond prints wherever the cursor stands (%s at most %d)",
         what, last, last_placed_row, n.key, last_placed_row - rows + 1);
  }
}

void check_line_length() {
  const Number& l = look_at.l;
  look_at.line_length = l.number < 0                   ? 0
                        : l.number > line_length_limit ? line_length_limit
                                                       : l.number;
  if (!l.usable) return;
  if (l.number > line_length_limit) {
    warn(l.key, l.line, "%d is more than a stored line holds; the door uses %d", l.number,
         line_length_limit);
  } else if (l.number <= 0) {
    warn(l.key, l.line, "%d: the door uses 0, and callers cannot type a line", l.number);
  }
}

// The wall's field and the input frame: columns x to x + l - 1 for the lines, the marks at
// x - 3 to x - 1 and x + l to x + l + 2.
void check_field() {
  const Number& x = look_at.x;
  const Number& l = look_at.l;
  if (!x.usable || x.number < 1 || x.number > last_placed_column) return;
  if (x.number <= frame_mark_width) {
    warn(x.key, x.line,
         "the input frame's left mark takes columns x - 3 to x - 1, off the screen for x = %d "
         "(x at least %d)",
         x.number, frame_mark_width + 1);
  }
  if (!l.usable || look_at.line_length <= 0) return;
  int line_end = x.number + look_at.line_length - 1;
  int frame_end = x.number + look_at.line_length + frame_mark_width - 1;
  if (line_end > screen_columns) {
    warn(l.key, l.line,
         "lines of %d characters from column %d run to column %d, past the screen's %d "
         "(x + l at most %d)",
         look_at.line_length, x.number, line_end, screen_columns,
         screen_columns - frame_mark_width + 1);
  } else if (frame_end > screen_columns) {
    warn(l.key, l.line,
         "the input frame's right mark takes columns %d to %d, past the screen's %d (x + l at "
         "most %d)",
         line_end + 1, frame_end, screen_columns, screen_columns - frame_mark_width + 1);
  }
}

void check_label_width(const Label& label) {
  const Number& m_x = look_at.m_x;
  if (!m_x.usable || m_x.number < 1 || m_x.number > last_placed_column) return;
  int end = m_x.number + label.shown - 1;
  if (end > screen_columns)
    warn(label.key, label.line,
         "the label of %d characters from column %d runs to column %d, past the screen's %d",
         label.shown, m_x.number, end, screen_columns);
}

bool on_screen_rows(const Number& n, int rows) {
  return n.usable && n.number >= 1 && n.number + rows - 1 <= last_placed_row;
}

bool on_screen_column(const Number& n) {
  return n.usable && n.number >= 1 && n.number <= last_placed_column;
}

// Row 23 is the input frame's and the credits line's; both clear it when they are done.
void check_input_row(const Number& n, int rows, const char* what) {
  if (!on_screen_rows(n, rows) || input_row < n.number || input_row > n.number + rows - 1) return;
  warn(n.key, n.line,
       "%s would stand on row %d, where the input frame and the credits line go; they cover it "
       "and clear the row",
       what, input_row);
}

// The menu drawn over the wall's field: each redraw of one covers the other.
void check_menu_over_wall() {
  const Look& s = look_at;
  if (!on_screen_rows(s.y, wall_rows) || !on_screen_rows(s.m_y, menu_rows) ||
      !on_screen_column(s.x) || !on_screen_column(s.m_x) || s.line_length <= 0)
    return;
  int widest = s.m_1.shown > s.m_2.shown ? s.m_1.shown : s.m_2.shown;
  if (s.m_3.shown > widest) widest = s.m_3.shown;
  if (widest == 0) return;
  int wall_bottom = s.y.number + wall_rows - 1, menu_bottom = s.m_y.number + menu_rows - 1;
  int wall_right = s.x.number + s.line_length - 1, menu_right = s.m_x.number + widest - 1;
  bool rows_meet = s.m_y.number <= wall_bottom && menu_bottom >= s.y.number;
  bool columns_meet = s.m_x.number <= wall_right && menu_right >= s.x.number;
  if (!rows_meet || !columns_meet) return;
  warn(s.m_y.key, s.m_y.line,
       "the menu (rows %d to %d, columns %d to %d) lies on the wall (rows %d to %d, columns %d "
       "to %d); each one drawn covers the other",
       s.m_y.number, menu_bottom, s.m_x.number, menu_right, s.y.number, wall_bottom, s.x.number,
       wall_right);
}

// The door switches centring on for any text at all; the words that read as "off" do not.
void check_centring() {
  char value[value_limit + 1] = {};
  int line = 0;
  read_value("center", value, line);
  constexpr const char* offs[] = {"0", "no", "off", "false", "n"};
  for (const char* off : offs) {
    if (strcasecmp(value, off) == 0) {
      warn("center", line,
           "\"%s\" switches centring on: the door centres for any text at all; leave the value "
           "empty (center =) for lines flush left",
           value);
      return;
    }
  }
}

// A key on a second line reads as if that line were not there: the sysop who appends a line to
// change a value sees nothing change.
void check_repeats() {
  constexpr int limit = warning_limit;
  static settings_source::Repeat repeats[limit];
  int count = settings_source::repeats(look_at.path, repeats, limit);
  for (int i = 0; i < count && i < limit; ++i) {
    const settings_source::Repeat& repeat = repeats[i];
    warn(repeat.key, repeat.unread,
         "given again; line %d gives it first, and that line is the one used: this one is never "
         "read",
         repeat.used);
  }
}

}  // namespace

void look(const char* path, Found& found) {
  found = Found{};
  look_at = Look{};
  look_at.path = path;
  look_at.found = &found;
  Look& s = look_at;
  read_number(s.x, "x");
  read_number(s.y, "y");
  read_number(s.c, "c");
  read_number(s.l, "l");
  check_centring();
  read_number(s.m_x, "m_x");
  read_number(s.m_y, "m_y");
  read_label(s.m_1, "m_1");
  read_label(s.m_2, "m_2");
  read_label(s.m_3, "m_3");
  read_number(s.m_tc, "m_tc");
  read_number(s.m_tb, "m_tb");
  read_number(s.m_nc, "m_nc");
  read_number(s.m_nb, "m_nb");

  check_column(s.x, "the wall");
  check_rows(s.y, wall_rows, "wall line 10");
  check_input_row(s.y, wall_rows, "a wall line");
  check_foreground(s.c);
  check_line_length();
  check_field();
  check_column(s.m_x, "the menu");
  check_rows(s.m_y, menu_rows, "menu item 3");
  check_input_row(s.m_y, menu_rows, "a menu item");
  check_label_width(s.m_1);
  check_label_width(s.m_2);
  check_label_width(s.m_3);
  check_menu_over_wall();
  check_foreground(s.m_tc);
  check_background(s.m_tb, s.m_tc);
  check_foreground(s.m_nc);
  check_background(s.m_nb, s.m_nc);
  check_repeats();
  look_at = Look{};
  // In the file's order; missing keys last.
  auto order = [](const Warning& a, const Warning& b) {
    return (a.line == 0 ? INT32_MAX : a.line) < (b.line == 0 ? INT32_MAX : b.line);
  };
  std::stable_sort(found.warnings, found.warnings + found.count, order);
}

int line_length(const char* path) {
  char cut[number_read_limit + 1] = {};
  host_ops::get_setting_op(path, "l", cut, number_read_limit);
  int l = host_ops::atoi_op(cut);
  return l < 0 ? 0 : l > line_length_limit ? line_length_limit : l;
}

void describe(const char* path, const Warning& warning, char* out, size_t size) {
  if (warning.line > 0) {
    std::snprintf(out, size, "settings file %s, line %d, key %s: %s", path, warning.line,
                  warning.key, warning.text);
  } else {
    std::snprintf(out, size, "settings file %s, key %s: %s", path, warning.key, warning.text);
  }
}

}  // namespace settings_warnings
