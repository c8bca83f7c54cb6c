// relinfo in a pseudo-terminal with libvterm as the screen: the program's output goes into
// libvterm, libvterm's answers to queries go back as the terminal's, and tests type keys, read
// rows, colours and the cursor, and wait for what the screen shows.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <functional>
#include <string>
#include <vector>

namespace relinfo_test {

struct SessionOptions {
  int columns = 80, rows = 25;
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=VALUE added to the environment
  bool kitty = false;            // answer the kitty keyboard protocol query as kitty does
  bool pipes = false;            // standard input and output are pipes (a BBS door), not a pty
  bool cp437 = false;            // the terminal reads code page 437, as SyncTERM does
  bool grows = false;  // the terminal takes a larger size it is asked for (CSI 8 ; r ; c t)
};

class TermSession {
 public:
  explicit TermSession(const SessionOptions& options);
  ~TermSession();

  // Reads what the program sent for `ms` milliseconds (at least one read).
  void Pump(int ms);
  // Pumps until `done` holds or `timeout_ms` passed; gives whether it held.
  bool WaitFor(const std::function<bool()>& done, int timeout_ms);
  void Send(const std::string& bytes);
  // Closes the terminal's side, as a closed window or a dropped connection does.
  void CloseTerminal();
  // Resizes the pty (the program gets SIGWINCH) and the screen.
  void Resize(int columns, int rows);
  // Waits for the program's end; its exit code, or -1 on a timeout (it is killed then).
  int Finish(int timeout_ms);

  // The row's characters as UTF-8, of columns `from` to `to` - 1 (to < 0: to the end).
  std::string Row(int row, int from = 0, int to = -1) const;
  uint32_t Foreground(int row, int column) const;  // 24-bit RGB as libvterm shows it
  uint32_t Background(int row, int column) const;
  // The palette index of a cell's colour, or -1 when it is given in RGB.
  int ForegroundIndex(int row, int column) const;
  int BackgroundIndex(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const { return cursor_visible_; }
  const std::string& Raw() const { return raw_; }  // every byte the program sent
  bool Exited() const { return exited_; }
  // The terminal modes of the pty now, and as they were before the program started.
  termios ModesNow() const;
  const termios& ModesBefore() const { return before_; }

 private:
  static int OnTermProp(VTermProp prop, VTermValue* value, void* user);
  void TakeResizeRequests(size_t from);
  VTermScreenCell Cell(int row, int column) const;

  SessionOptions options_;
  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1;  // pty; with pipes: master_ reads output, slave_ writes input
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  std::string raw_;
  bool cursor_visible_ = true;
  bool kitty_answered_ = false;
  bool exited_ = false;
  size_t resize_seen_ = 0;  // the end of the last resize request taken
  int status_ = 0;
  termios before_{};
};

}  // namespace relinfo_test
