// A terminal emulator (libvterm) that the doorhost tests feed with what a host sent, to read the
// screen back: the text of a row, a cell's character, colours and boldness, the cursor and
// whether it is shown; and what the terminal answers (a cursor position report), for a test to
// send back as a real terminal would.
#pragma once

#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

class VtermScreen {
 public:
  explicit VtermScreen(bool utf8, int rows = 25, int columns = 80);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(const std::string& bytes);
  std::string row(int row_1based) const;  // UTF-8 text, trailing blanks cut
  struct Cell {
    uint32_t ch = ' ';
    int fg = -1;  // ANSI colour index 0-7, -1 for the default
    int bg = -1;
    bool bold = false;
  };
  Cell cell(int column_1based, int row_1based) const;
  int cursor_row() const;  // 1-based
  int cursor_column() const;
  bool cursor_visible() const { return cursor_visible_; }
  // What the terminal answered since the last call (to ESC [ 6 n and the like).
  std::string take_answers();

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_, columns_;
  bool cursor_visible_ = true;
  std::string answers_;
  static int on_termprop(int prop, void* value, void* self);
  static void on_output(const char* bytes, size_t length, void* self);
};
