// The signal handlers. Both only touch a sig_atomic_t flag or call async-signal-safe routines.

#include "doorhost/channels/ending.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace ending {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};

struct Ending {
  volatile sig_atomic_t signal = 0;
  Cleanup cleanups[cleanup_limit] = {};
  volatile sig_atomic_t cleanup_count = 0;
  volatile sig_atomic_t going_down = 0;
  int wake[2] = {-1, -1};  // the signal's byte goes in at [1]; waits watch [0]
  pid_t wake_owner = 0;    // a forked process makes its own pipe
};

Ending state;

void wake_waits() {
  if (state.wake[1] >= 0) {
    char byte = 1;
    ssize_t written = write(state.wake[1], &byte, 1);  // a full pipe already wakes the waits
    (void)written;
  }
}

void on_ending_signal(int number) {
  if (state.signal == 0) state.signal = number;
  wake_waits();
}

void open_wake_pipe() {
  if (state.wake_owner == getpid()) return;
  for (int& fd : state.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (pipe2(state.wake, O_CLOEXEC | O_NONBLOCK) == 0) state.wake_owner = getpid();
}

void on_going_down(int) {
  state.going_down = 1;
  wake_waits();
}

void run_cleanups() {
  for (int i = 0; i < state.cleanup_count; ++i) state.cleanups[i]();
}

void on_crash_signal(int number) {
  run_cleanups();
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

void install() {
  open_wake_pipe();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_ending_signal;
  for (int number : ending_signals) sigaction(number, &action, nullptr);
  action.sa_handler = on_going_down;
  sigaction(going_down_signal, &action, nullptr);
  sigset_t held{};
  sigemptyset(&held);
  sigaddset(&held, going_down_signal);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
  action.sa_handler = on_crash_signal;
  action.sa_flags = SA_RESETHAND;
  for (int number : crash_signals) sigaddset(&action.sa_mask, number);
  for (int number : crash_signals) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file size limit makes the write fail with EFBIG, which the save reports, instead of
  // killing the visit in the middle of it.
  signal(SIGXFSZ, SIG_IGN);
}

void on_crash(Cleanup cleanup) {
  int count = state.cleanup_count;
  for (int i = 0; i < count; ++i) {
    if (state.cleanups[i] == cleanup) return;
  }
  if (count == cleanup_limit) return;
  state.cleanups[count] = cleanup;
  state.cleanup_count = count + 1;
}

int requested() {
  return state.signal;
}

bool going_down() {
  return state.going_down != 0;
}

int wake_fd() {
  return state.wake[0];
}

void take_wake() {
  char bytes[64];
  while (state.wake[0] >= 0 && read(state.wake[0], bytes, sizeof bytes) > 0) {
  }
}

void die_of(int number) {
  signal(number, SIG_DFL);
  sigset_t only{};
  sigemptyset(&only);
  sigaddset(&only, number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(number);
  _exit(128 + number);
}

void reset() {
  state.signal = 0;
  state.cleanup_count = 0;
  state.going_down = 0;
}

}  // namespace ending
