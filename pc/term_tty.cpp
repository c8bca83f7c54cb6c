// Standard input and output as the term frontend's terminal. The signal handlers only set
// flags, or on the emergency ways out write the prepared restore bytes and put the saved modes
// back, which are async-signal-safe calls.
#include "pc/term_tty.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace pc::tty {

namespace {

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct TtyRecord {
  bool raw = false;
  termios saved{};
  char restore[RestoreBytesLimit] = {};
  size_t restore_size = 0;
  struct sigaction old_ending[sizeof EndingSignals / sizeof EndingSignals[0]] = {};
  struct sigaction old_crash[sizeof CrashSignals / sizeof CrashSignals[0]] = {};
  struct sigaction old_winch {
  }, old_pipe{};
  bool handlers = false;
};
TtyRecord Tty;
volatile sig_atomic_t PendingSignal = 0;
volatile sig_atomic_t Resized = 0;

struct WriterRecord {
  std::thread thread;
  std::mutex lock;
  std::condition_variable wake;
  bool running = false, stopping = false;
  size_t bytes = 0;  // submitted and not yet written
  std::atomic<bool> idle{true};
  std::atomic<bool> failed{false};
};
WriterRecord Writer;
char WriterBuffer[WriterBytesLimit];

bool WriteAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(STDOUT_FILENO, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void EmergencyRestore() {
  if (Tty.restore_size) {
    ssize_t ignored = write(STDOUT_FILENO, Tty.restore, Tty.restore_size);
    (void)ignored;
  }
  if (Tty.raw) tcsetattr(STDIN_FILENO, TCSANOW, &Tty.saved);
}

void OnEnding(int sig) {
  if (PendingSignal) {  // asked twice: the run did not end; end here
    EmergencyRestore();
    _exit(128 + sig);
  }
  PendingSignal = sig;
}

void OnCrash(int sig) {
  EmergencyRestore();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnResize(int) {
  Resized = 1;
}

void WriterLoop() {
  std::unique_lock<std::mutex> hold(Writer.lock);
  for (;;) {
    Writer.wake.wait(hold, [] { return Writer.bytes > 0 || Writer.stopping; });
    if (Writer.bytes == 0 && Writer.stopping) return;
    size_t n = Writer.bytes;
    hold.unlock();
    bool ok = Writer.failed || WriteAll(WriterBuffer, n);
    hold.lock();
    if (!ok) Writer.failed = true;
    Writer.bytes = 0;
    Writer.idle = true;
    Writer.wake.notify_all();
  }
}

}  // namespace

bool OutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}
bool InputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}
bool OutputIsFile() {
  struct stat info;
  return fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode);
}

Size TerminalSize() {
  Size size;
  winsize ws{};
  if (OutputIsTerminal() && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
    size.x_pixels = ws.ws_xpixel;
    size.y_pixels = ws.ws_ypixel;
  }
  return size;
}

void Enter(const char* restore, size_t restore_size) {
  Tty = TtyRecord{};
  PendingSignal = 0;
  Resized = 0;
  Tty.restore_size = restore_size < RestoreBytesLimit ? restore_size : RestoreBytesLimit;
  std::memcpy(Tty.restore, restore, Tty.restore_size);
  if (InputIsTerminal() && tcgetattr(STDIN_FILENO, &Tty.saved) == 0) {
    termios raw = Tty.saved;
    cfmakeraw(&raw);  // Ctrl-C arrives as a byte and ends the run through the decoder
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    Tty.raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEnding;
  for (size_t i = 0; i < sizeof EndingSignals / sizeof EndingSignals[0]; ++i)
    sigaction(EndingSignals[i], &action, &Tty.old_ending[i]);
  action.sa_handler = OnCrash;
  for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i)
    sigaction(CrashSignals[i], &action, &Tty.old_crash[i]);
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, &Tty.old_winch);
  action.sa_handler = SIG_IGN;  // a closed pipe shows as a failed write
  sigaction(SIGPIPE, &action, &Tty.old_pipe);
  Tty.handlers = true;
}

void SetRestore(const char* restore, size_t restore_size) {
  Tty.restore_size = 0;  // a signal in between writes nothing rather than half
  size_t n = restore_size < RestoreBytesLimit ? restore_size : RestoreBytesLimit;
  std::memcpy(Tty.restore, restore, n);
  Tty.restore_size = n;
}

void Leave() {
  if (Tty.raw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &Tty.saved);
  Tty.raw = false;
  if (Tty.handlers) {
    for (size_t i = 0; i < sizeof EndingSignals / sizeof EndingSignals[0]; ++i)
      sigaction(EndingSignals[i], &Tty.old_ending[i], nullptr);
    for (size_t i = 0; i < sizeof CrashSignals / sizeof CrashSignals[0]; ++i)
      sigaction(CrashSignals[i], &Tty.old_crash[i], nullptr);
    sigaction(SIGWINCH, &Tty.old_winch, nullptr);
    sigaction(SIGPIPE, &Tty.old_pipe, nullptr);
  }
  Tty.handlers = false;
  Tty.restore_size = 0;
}

int TakeSignal() {
  return PendingSignal;
}

bool TakeResize() {
  bool r = Resized != 0;
  Resized = 0;
  return r;
}

int Read(uint8_t* out, int limit, int wait_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&p, 1, wait_ms);
  if (ready <= 0) return 0;
  if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) return 0;
  ssize_t n = read(STDIN_FILENO, out, static_cast<size_t>(limit));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  return n > 0 ? static_cast<int>(n) : -1;
}

void StartWriter() {
  Writer.stopping = false;
  Writer.bytes = 0;
  Writer.idle = true;
  Writer.failed = false;
  Writer.running = true;
  Writer.thread = std::thread(WriterLoop);
}

bool Idle() {
  return Writer.idle;
}

char* Buffer() {
  return WriterBuffer;
}

void Submit(size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> hold(Writer.lock);
  Writer.idle = false;
  Writer.bytes = bytes;
  Writer.wake.notify_all();
}

bool Failed() {
  return Writer.failed;
}

void StopWriter() {
  if (!Writer.running) return;
  {
    std::lock_guard<std::mutex> hold(Writer.lock);
    Writer.stopping = true;
    Writer.wake.notify_all();
  }
  Writer.thread.join();
  Writer.running = false;
}

bool WriteNow(const char* bytes, size_t size) {
  bool ok = WriteAll(bytes, size);
  if (!ok) Writer.failed = true;
  return ok;
}

}  // namespace pc::tty
