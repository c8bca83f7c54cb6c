// libvterm behind the small interface of vterm_screen.h.

#include "tests/doorhost/vterm_screen.h"

#include <vterm.h>

namespace {

std::string utf8(uint32_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

}  // namespace

VtermScreen::VtermScreen(bool utf8_mode, int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, utf8_mode ? 1 : 0);
  screen_ = vterm_obtain_screen(vt_);
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
    return on_termprop(static_cast<int>(prop), value, self);
  };
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_output_set_callback(vt_, on_output, this);
  vterm_screen_reset(screen_, 1);
}

int VtermScreen::on_termprop(int prop, void* value, void* self) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<VtermScreen*>(self)->cursor_visible_ = static_cast<VTermValue*>(value)->boolean;
  return 1;
}

void VtermScreen::on_output(const char* bytes, size_t length, void* self) {
  static_cast<VtermScreen*>(self)->answers_.append(bytes, length);
}

std::string VtermScreen::take_answers() {
  std::string answers;
  answers.swap(answers_);
  return answers;
}

VtermScreen::~VtermScreen() {
  vterm_free(vt_);
}

void VtermScreen::feed(const std::string& bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::string VtermScreen::row(int row_1based) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row_1based - 1, c}, &cell);
    text += utf8(cell.chars[0] != 0 ? cell.chars[0] : ' ');
  }
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

VtermScreen::Cell VtermScreen::cell(int column_1based, int row_1based) const {
  Cell out;
  // A place off the screen is blank: libvterm leaves the cell untouched there.
  VTermScreenCell cell{};
  if (vterm_screen_get_cell(screen_, VTermPos{row_1based - 1, column_1based - 1}, &cell) == 0)
    return out;
  out.ch = cell.chars[0] != 0 ? cell.chars[0] : ' ';
  out.fg = VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)
               ? cell.fg.indexed.idx
               : -1;
  out.bg = VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)
               ? cell.bg.indexed.idx
               : -1;
  out.bold = cell.attrs.bold != 0;
  return out;
}

int VtermScreen::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}
