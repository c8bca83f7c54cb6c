// The pty and pipe plumbing of TermSession and its libvterm screen.
#include "term_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/cp437.h"

namespace relinfo_test {

namespace {

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint32_t Rgb(VTermColor c) {
  return static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 |
         c.rgb.blue;
}

void PutUtf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// What a code page 437 terminal shows for the bytes: 80h-FFh and the control codes it does not
// act on as their glyphs (libvterm itself reads UTF-8).
std::string FromCp437(const std::string& bytes) {
  std::string out;
  for (char b : bytes) {
    uint8_t c = static_cast<uint8_t>(b);
    bool acted_on = c == 0 || c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C ||
                    c == 0x0D || c == 0x1B;
    if ((c < 0x20 && !acted_on) || c >= 0x80) {
      char utf8[pc::cp437::Utf8Limit];
      pc::cp437::ToUtf8(c, utf8);
      out += utf8;
    } else {
      out += b;
    }
  }
  return out;
}

}  // namespace

TermSession::TermSession(const SessionOptions& options) : options_(options) {
  vt_ = vterm_new(options.rows, options.columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  callbacks_.settermprop = OnTermProp;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  vterm_screen_reset(screen_, 1);
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  if (options.pipes) {
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return;
  } else {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(options.columns);
    ws.ws_row = static_cast<unsigned short>(options.rows);
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(slave_, &before_);
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (options.pipes) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      int err = open("/dev/null", O_WRONLY);
      dup2(err, 2);
    } else {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
    }
    for (int fd = 3; fd < 256; ++fd) close(fd);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("COLORTERM");
    setenv("TERM", "xterm-256color", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(RELINFO_PATH));
    for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(RELINFO_PATH, argv.data());
    _exit(127);
  }
  if (options.pipes) {
    close(in_pipe[0]);
    close(out_pipe[1]);
    master_ = out_pipe[0];
    slave_ = in_pipe[1];
  }
}

TermSession::~TermSession() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (vt_) vterm_free(vt_);
}

int TermSession::OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE)
    static_cast<TermSession*>(user)->cursor_visible_ = value->boolean;
  return 1;
}

void TermSession::Pump(int ms) {
  uint64_t until = NowMs() + static_cast<uint64_t>(ms);
  do {
    pollfd p{master_, POLLIN, 0};
    uint64_t now = NowMs();
    int wait = now < until ? static_cast<int>(until - now) : 0;
    if (poll(&p, 1, wait) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
      if (n <= 0) return;
    }
    size_t from = raw_.size() >= 12 ? raw_.size() - 12 : 0;  // a request split across reads
    raw_.append(buffer, static_cast<size_t>(n));
    if (options_.grows) TakeResizeRequests(from);
    std::string shown(buffer, static_cast<size_t>(n));
    if (options_.cp437) shown = FromCp437(shown);
    vterm_input_write(vt_, shown.data(), shown.size());
    char answer[1024];
    size_t k = vterm_output_read(vt_, answer, sizeof answer);
    std::string reply(answer, k);
    if (options_.kitty && !kitty_answered_ && raw_.find("\x1b[?u") != std::string::npos) {
      reply = "\x1b[?0u" + reply;
      kitty_answered_ = true;
    }
    if (!reply.empty()) Send(reply);
  } while (NowMs() < until);
}

bool TermSession::WaitFor(const std::function<bool()>& done, int timeout_ms) {
  uint64_t until = NowMs() + static_cast<uint64_t>(timeout_ms);
  while (!done()) {
    if (NowMs() >= until || exited_) return done();
    Pump(20);
  }
  return true;
}

void TermSession::Send(const std::string& bytes) {
  int fd = options_.pipes ? slave_ : master_;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TermSession::CloseTerminal() {
  if (slave_ >= 0 && !options_.pipes) close(slave_);
  if (master_ >= 0) close(master_);
  master_ = slave_ = -1;
}

// The window operation that asks for a size in cells, taken as xterm does when it makes the
// window larger: the pty and the screen get the size. (A request to shrink is left for the test
// to find in Raw: libvterm and xterm differ in the rows they keep.)
void TermSession::TakeResizeRequests(size_t from) {
  for (size_t at = raw_.find("\x1b[8;", from); at != std::string::npos;
       at = raw_.find("\x1b[8;", at + 1)) {
    int rows = 0, columns = 0, length = 0;
    if (std::sscanf(raw_.c_str() + at, "\x1b[8;%d;%dt%n", &rows, &columns, &length) == 2 &&
        length > 0 && at + static_cast<size_t>(length) > resize_seen_) {
      resize_seen_ = at + static_cast<size_t>(length);
      winsize now{};
      ioctl(master_, TIOCGWINSZ, &now);
      if (rows >= now.ws_row && columns >= now.ws_col) Resize(columns, rows);
    }
  }
}

void TermSession::Resize(int columns, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
  vterm_set_size(vt_, rows, columns);
}

int TermSession::Finish(int timeout_ms) {
  uint64_t until = NowMs() + static_cast<uint64_t>(timeout_ms);
  while (!exited_ && NowMs() < until) {
    if (master_ >= 0)
      Pump(20);
    else
      usleep(20000);
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  }
  if (!exited_) return -1;
  if (master_ >= 0) Pump(50);  // what was still on its way
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

VTermScreenCell TermSession::Cell(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  return cell;
}

std::string TermSession::Row(int row, int from, int to) const {
  std::string out;
  for (int c = from; c < (to < 0 ? options_.columns : to); ++c) {
    VTermScreenCell cell = Cell(row, c);
    PutUtf8(&out, cell.chars[0] ? cell.chars[0] : ' ');
  }
  return out;
}

uint32_t TermSession::Foreground(int row, int column) const {
  VTermScreenCell cell = Cell(row, column);
  vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
  return Rgb(cell.fg);
}

uint32_t TermSession::Background(int row, int column) const {
  VTermScreenCell cell = Cell(row, column);
  vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
  return Rgb(cell.bg);
}

int TermSession::ForegroundIndex(int row, int column) const {
  VTermScreenCell cell = Cell(row, column);
  return VTERM_COLOR_IS_INDEXED(&cell.fg) ? cell.fg.indexed.idx : -1;
}

int TermSession::BackgroundIndex(int row, int column) const {
  VTermScreenCell cell = Cell(row, column);
  return VTERM_COLOR_IS_INDEXED(&cell.bg) ? cell.bg.indexed.idx : -1;
}

int TermSession::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int TermSession::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

termios TermSession::ModesNow() const {
  termios now{};
  if (!options_.pipes) tcgetattr(slave_, &now);
  return now;
}

}  // namespace relinfo_test
