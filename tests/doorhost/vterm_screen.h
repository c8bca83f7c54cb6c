// A terminal emulator (libvterm) that the doorhost tests feed with what a host sent, to read the
// screen back: the text of a row, a cell's character, colours and boldness, the cursor.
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

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_, columns_;
};
