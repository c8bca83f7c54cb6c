// The session over a real pseudo-terminal in raw mode: PC keys reach the door's handler one per
// poll, other bytes reach host_poll_key, a lone escape waits for quiet, every form of Enter is one
// CR, host_input edits a line with its echo in the terminal's character set, output waits for the
// door's next wait (a pause of nothing is none), and the watch over the visit: a hang-up during a
// pause or line input, the idle notice on row 25 and the row put back, the idle end, the end of the
// time, a signal.

#include "doorhost/session/session.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/ending.h"
#include "doorhost/channels/fd_io.h"
#include "doorhost/channels/local_terminal.h"
#include "doorhost/session/charset.h"
#include "tests/doorhost/vterm_screen.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::vector<int16_t> handled;
int16_t handler_answer = 1;
int test_fd = -1;  // the slave side, which the test channel reads and writes

int16_t record_key(int16_t code) {
  handled.push_back(code);
  return handler_answer;
}

// A channel over the pseudo-terminal's slave side.
channel::Started test_start(const channel::Start&, char*, size_t) {
  return channel::Started::ready;
}
int test_read(char* out, size_t size, int timeout_ms) {
  return fd_io::read_some(test_fd, out, size, timeout_ms);
}
bool test_write(const char* bytes, size_t length) {
  return fd_io::write_all(test_fd, bytes, length);
}
void test_finish() {}
const channel::Kind test_channel = {"test", test_start, test_read, test_write, test_finish};

// What a thread of this process is doing, as /proc tells: whether it sleeps in a poll (the
// session's wait on the channel) and how often it went to sleep so far.
pid_t this_thread_id() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}
bool sleeps_in_poll(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;  // "running"
  return number == SYS_poll || number == SYS_ppoll || number == SYS_select ||
         number == SYS_pselect6 || number == SYS_epoll_wait || number == SYS_epoll_pwait;
}
long sleeps_so_far(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string word;
  long count = -1;
  while (in >> word) {
    if (word == "voluntary_ctxt_switches:") in >> count;
  }
  return count;
}
// Waits (five seconds at most) until `thread` sleeps in a poll, having gone to sleep more than
// `after` times; the moment another thread may act on a wait that has surely begun.
bool wait_until_asleep(pid_t thread, long after = -1) {
  auto end = steady_clock::now() + std::chrono::seconds(5);
  while (steady_clock::now() < end) {
    if (sleeps_so_far(thread) > after && sleeps_in_poll(thread)) return true;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

// The session's early end, caught by the test.
struct Ended {
  session::Ending how;
};
void throw_end(session::Ending how, int) {
  throw Ended{how};
}

class DoorhostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    handled.clear();
    handler_answer = 1;
    ending::reset();
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    test_fd = slave;
    char error[256];
    ASSERT_TRUE(local_terminal::start(slave, slave, error, sizeof error)) << error;
    ASSERT_TRUE(charset::start(charset::Mode::utf8, error, sizeof error)) << error;
    start({});
    drain();
  }
  void TearDown() override {
    if (typist.joinable()) typist.join();
    local_terminal::restore();
    charset::reset();
    ending::reset();
    if (master >= 0) close(master);
    close(slave);
  }

  void start(session::Limits limits) {
    session::reset(&test_channel, limits, throw_end);
    session::fill(slots);
  }

  void install() {
    auto install = reinterpret_cast<host_install_handler_fn>(slots[host_install_handler_slot]);
    EXPECT_EQ(install(host_handler_keyboard, record_key, nullptr), 1);
  }
  uint8_t poll_key() { return reinterpret_cast<host_poll_key_fn>(slots[host_poll_key_slot])(); }
  void print(const char* text) {
    reinterpret_cast<host_printf_fn>(slots[host_printf_slot])("%s", text);
  }
  void delay(uint32_t ms) { reinterpret_cast<host_delay_fn>(slots[host_delay_slot])(ms); }
  void input(char* buffer, int16_t maximum) {
    reinterpret_cast<host_input_fn>(slots[host_input_slot])(buffer, maximum, host_input_plain);
  }

  // Types `bytes` from another thread once the calling thread sleeps in its wait.
  void type_later(const std::string& bytes) {
    pid_t caller = this_thread_id();
    typist = std::thread([this, bytes, caller] {
      EXPECT_TRUE(wait_until_asleep(caller)) << "the wait never began";
      ssize_t written = write(master, bytes.data(), bytes.size());
      (void)written;
    });
  }

  // The times the calling thread went to sleep (voluntary context switches) while `wait` ran,
  // with `bytes` typed meanwhile by another thread.
  long sleeps_during(const std::function<void()>& wait, const std::string& bytes) {
    type_later(bytes);
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    wait();
    getrusage(RUSAGE_THREAD, &after);
    typist.join();
    return after.ru_nvcsw - before.ru_nvcsw;
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Let the bytes cross the pseudo-terminal before the next poll looks.
    pollfd waiting{slave, POLLIN, 0};
    poll(&waiting, 1, 1000);
  }

  // Polls until `count` bytes came (or five seconds passed); keys go to the handler meanwhile.
  std::string poll_bytes(size_t count) {
    std::string got;
    auto end = steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && steady_clock::now() < end) {
      uint8_t c = poll_key();
      if (c != 0) got += static_cast<char>(c);
    }
    return got;
  }

  std::string drain() {
    std::string got;
    for (;;) {
      pollfd waiting{master, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) return got;
      char bytes[4096];
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) return got;
      got.append(bytes, static_cast<size_t>(n));
    }
  }

  // Polls (as the door's menu does) until `done` or `seconds` passed; the early end, if any.
  bool polls_end_with(session::Ending expected, int seconds, VtermScreen* screen = nullptr) {
    auto end = steady_clock::now() + std::chrono::seconds(seconds);
    try {
      while (steady_clock::now() < end) {
        poll_key();
        if (screen != nullptr) screen->feed(drain_now());
      }
    } catch (const Ended& ended) {
      if (screen != nullptr) screen->feed(drain());
      return ended.how == expected;
    }
    return false;
  }

  std::string drain_now() {
    std::string got;
    pollfd waiting{master, POLLIN, 0};
    while (poll(&waiting, 1, 0) > 0) {
      char bytes[4096];
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) break;
      got.append(bytes, static_cast<size_t>(n));
    }
    return got;
  }

  // The caller hangs up once `wait` sleeps; true when the session ended it for that, in time.
  template <typename Wait>
  bool hang_up_ends(Wait wait) {
    pid_t caller = this_thread_id();
    std::thread hang_up([&, caller] {
      EXPECT_TRUE(wait_until_asleep(caller)) << "the wait never began";
      close(master);
    });
    auto start = steady_clock::now();
    bool ended = false;
    try {
      wait();
    } catch (const Ended& e) {
      ended = e.how == session::Ending::hung_up;
    }
    hang_up.join();
    master = -1;
    return ended && steady_clock::now() - start < std::chrono::seconds(10);
  }

  int master = -1, slave = -1;
  std::thread typist;
  std::string watched;  // what a typist thread saw of the screen
  host_op slots[host_slot_count] = {};
};

TEST_F(DoorhostSession, PcKeysGoToTheHandlerOnePerPollAndBytesToThePoll) {
  install();
  type("\x1b[B\x1b[Ba\x1bOP\xc3\xa9\x1b[5~");
  EXPECT_EQ(poll_bytes(6), std::string("a\x82\x1b[5~"));
  EXPECT_EQ(handled, (std::vector<int16_t>{0x5000, 0x5000, 0x3B00}));
  // Each hooked key had a poll of its own, so the door read the first Down before the second.
}

TEST_F(DoorhostSession, KeysTheHandlerRefusesOrNobodyTakesAreDropped) {
  handler_answer = 0;
  install();
  type(
      "\x1b[A"
      "b");
  EXPECT_EQ(poll_bytes(1), "b");
  EXPECT_EQ(handled, (std::vector<int16_t>{0x4800}));
  start({});  // no handler installed any more
  type(
      "\x1bOD"
      "c");
  EXPECT_EQ(poll_bytes(1), "c");
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(DoorhostSession, LoneEscapeReachesThePollAfterQuiet) {
  install();
  type("\x1b");
  auto start = steady_clock::now();
  EXPECT_EQ(poll_bytes(1), "\x1b");
  EXPECT_GE(steady_clock::now() - start, milliseconds(40));
  EXPECT_TRUE(handled.empty());
  // A split UTF-8 character is completed by its second half; the start of one that stays alone
  // (a code page 437 caller's alpha) comes out after a moment, as does one that a plain
  // character follows.
  type("\xc3");
  type("\xb6");
  EXPECT_EQ(poll_bytes(1), "\x94");
  type("\xe0");
  EXPECT_EQ(poll_bytes(1), "\xe0");
  type("\xe0x");
  EXPECT_EQ(poll_bytes(2), "\xe0x");
}

TEST_F(DoorhostSession, EveryFormOfEnterIsOneCarriageReturn) {
  // CR LF, CR NUL, a lone CR, a lone LF, and a CR LF split across two reads.
  type(std::string("a\r\nb\r\0c\rd\ne\r", 12));
  EXPECT_EQ(poll_bytes(9), "a\rb\rc\rd\re");
  type("\nf");
  EXPECT_EQ(poll_bytes(2), "\rf");
}

TEST_F(DoorhostSession, PollsStayBackToBackLongAfterAByteThenWaitOnTheChannel) {
  type("x");
  EXPECT_EQ(poll_bytes(1), "x");
  // The door waits 1000 polls for the rest of a sequence; none of them may pause. A pause of
  // even one millisecond each would take over a second here.
  auto start = steady_clock::now();
  for (int i = 0; i < session::idle_polls_before_wait; ++i) ASSERT_EQ(poll_key(), 0);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
  // After that streak an empty poll sleeps on the channel until the next byte.
  type_later("w");
  EXPECT_EQ(poll_key(), 'w');
  typist.join();
  // A byte ends the streak: the polls are back to back again.
  type("y");
  EXPECT_EQ(poll_bytes(1), "y");
  start = steady_clock::now();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(poll_key(), 0);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
}

// An idle node sleeps: a wait in the menu (after the streak of empty polls) and at the line
// input lasts until the caller's byte comes, whatever the limits of the watch, in one sleep of
// the waiting thread rather than a tick of looks. The limits are far off here, so none of them
// may wake it.
TEST_F(DoorhostSession, AnIdleMenuAndAnIdleLineInputSleepUntilTheNextByte) {
  struct Case {
    const char* where;
    session::Limits limits;
  };
  session::Limits far_limits;
  far_limits.idle_timeout_s = 3600;
  far_limits.time_left_s = 7200;
  for (const Case& c : {Case{"no limits", {}}, Case{"far limits", far_limits}}) {
    SCOPED_TRACE(c.where);
    start(c.limits);
    for (int i = 0; i < session::idle_polls_before_wait; ++i) ASSERT_EQ(poll_key(), 0);
    long menu_sleeps = sleeps_during([&] { EXPECT_EQ(poll_key(), 'm'); }, "m");
    EXPECT_LE(menu_sleeps, 2) << "wake-ups of an idle menu while it waited for one byte";
    char buffer[80];
    long input_sleeps = sleeps_during([&] { input(buffer, 40); }, "line\r");
    EXPECT_STREQ(buffer, "line");
    EXPECT_LE(input_sleeps, 3) << "wake-ups of an idle line input while it waited";
    drain();
  }
}

// A wait that sleeps until the next limit still ends for an ending signal at once, also when
// the signal does not interrupt the wait itself (it came just before the wait began, or another
// thread took it): here the waiting thread blocks it, so only the signal's wake-up can end the
// wait before the next limit, the idle notice half a minute on.
TEST_F(DoorhostSession, AnEndingSignalWakesAnIdleMenuAndAnIdleLineInput) {
  struct Case {
    const char* where;
    bool line_input;
  };
  for (const Case& c : {Case{"menu", false}, Case{"line input", true}}) {
    SCOPED_TRACE(c.where);
    ending::reset();
    session::Limits limits;
    limits.idle_timeout_s = 60;
    start(limits);
    ending::install();
    auto began = steady_clock::now();
    for (int i = 0; i < session::idle_polls_before_wait && !c.line_input; ++i)
      ASSERT_EQ(poll_key(), 0);
    sigset_t term{}, before{};
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pid_t waiter = this_thread_id();
    typist = std::thread([term, waiter] {
      pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
      EXPECT_TRUE(wait_until_asleep(waiter)) << "the wait never began";
      kill(getpid(), SIGTERM);
    });
    pthread_sigmask(SIG_BLOCK, &term, &before);
    session::Ending how = session::Ending::left;
    try {
      if (c.line_input) {
        char buffer[80];
        input(buffer, 40);
      } else {
        for (;;) poll_key();
      }
    } catch (const Ended& e) {
      how = e.how;
    }
    typist.join();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    std::string shown = drain();
    EXPECT_EQ(how, session::Ending::signal);
    EXPECT_NE(shown.find("The door is being stopped"), std::string::npos) << shown;
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(15))
        << "the wait ran on towards the idle notice";
  }
}

// The server's going-down signal wakes an idle menu for its notice, and the menu then sleeps
// again until the caller's next byte rather than finding its wait woken over and over.
TEST_F(DoorhostSession, AfterTheGoingDownNoticeAnIdleMenuSleepsAgain) {
  ending::reset();
  start({});
  ending::install();
  for (int i = 0; i < session::idle_polls_before_wait; ++i) ASSERT_EQ(poll_key(), 0);
  sigset_t going_down{}, before{};
  sigemptyset(&going_down);
  sigaddset(&going_down, ending::going_down_signal);
  pid_t menu = this_thread_id();
  typist = std::thread([this, going_down, menu] {
    pthread_sigmask(SIG_UNBLOCK, &going_down, nullptr);
    EXPECT_TRUE(wait_until_asleep(menu)) << "the idle menu never slept";
    long asleep = sleeps_so_far(menu);
    kill(getpid(), ending::going_down_signal);
    // The menu wakes for the notice and goes to sleep again: only then comes the key.
    EXPECT_TRUE(wait_until_asleep(menu, asleep)) << "the menu did not sleep again";
    ssize_t written = write(master, "x", 1);
    (void)written;
  });
  pthread_sigmask(SIG_BLOCK, &going_down, &before);
  int polls = 0;
  uint8_t got = 0;
  while (got == 0 && polls < 100000) {
    got = poll_key();
    ++polls;
  }
  typist.join();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(got, 'x');
  EXPECT_LE(polls, 4) << "polls that came back empty while the caller was idle";
  std::string shown = drain();
  EXPECT_NE(shown.find("going down"), std::string::npos) << shown;
}

TEST_F(DoorhostSession, InputEditsALineWithEchoInUtf8) {
  install();
  type(
      "h\xc3\xa9\xe2\x82\xac\x7f"
      "x\x1b[A\r");
  char buffer[80];
  std::memset(buffer, '#', sizeof buffer);
  input(buffer, 10);
  EXPECT_STREQ(buffer, "hx");
  EXPECT_EQ(drain(), "h\u00e9\a\b \bx");
  EXPECT_TRUE(handled.empty()) << "keys typed into a line are not offered to the door";

  // Nothing allowed: empty at once, nothing read.
  type("late\r");
  input(buffer, 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(poll_bytes(5), "late\r");
}

TEST_F(DoorhostSession, SequencesAndCharactersSplitAcrossReadsNeverReachTheLine) {
  // A long title first, so that the session's reads end at every byte of what follows in turn.
  const std::string line =
      "a\x1b]0;T\x07"
      "b\x1bP1$r0m\x1b\\c\x1b[31md\xc3\xa9"
      "e\x1b_x\x1b\\f\x1b[24;80Rg\xe2\x95\x94\r";
  for (charset::Mode mode : {charset::Mode::utf8, charset::Mode::cp437}) {
    for (size_t pad = 0; pad < line.size() + 2; ++pad) {
      char error[256];
      ASSERT_TRUE(charset::start(mode, error, sizeof error)) << error;
      start({});
      type("\x1b]2;" + std::string(250 - pad, 't') + "\x07" + line);
      char buffer[80];
      input(buffer, 20);
      EXPECT_STREQ(buffer,
                   "abcd\x82"
                   "efg\xc9")
          << "pad " << pad;
    }
  }
  drain();
}

TEST_F(DoorhostSession, OutputWaitsForTheNextWaitAndReachesTheTerminalConverted) {
  auto printf_op = reinterpret_cast<host_printf_fn>(slots[host_printf_slot]);
  auto clear_eol = reinterpret_cast<host_clear_eol_fn>(slots[host_clear_eol_slot]);
  auto announce = reinterpret_cast<host_announce_fn>(slots[host_announce_slot]);
  EXPECT_EQ(printf_op("\x1b[%d;%dH%c[%s", 23, 7, 0xfe, "100%"), 13);
  clear_eol();
  announce("ZVK!LINE", "");
  EXPECT_EQ(drain(), "") << "nothing goes out before the door waits";
  poll_key();
  EXPECT_EQ(drain(), "\x1b[23;7H\u25a0[100%\x1b[K");
  EXPECT_STREQ(session::announced(), "ZVK!LINE");
  print("before a pause");
  delay(0);
  EXPECT_EQ(drain(), "") << "a pause of nothing is no wait";
  print(", still");
  delay(1);
  EXPECT_EQ(drain(), "before a pause, still") << "in one write at the next real pause";
}

TEST_F(DoorhostSession, AHangUpEndsAPauseAtOnce) {
  EXPECT_TRUE(hang_up_ends([&] { delay(60'000); }));
}

TEST_F(DoorhostSession, AHangUpEndsLineInputAtOnce) {
  char buffer[80];
  EXPECT_TRUE(hang_up_ends([&] { input(buffer, 40); }));
}

TEST_F(DoorhostSession, IdleNoticeStandsOnRow25AndAKeyPutsTheRowAndAttributesBack) {
  session::Limits limits;
  limits.idle_timeout_s = 4;  // the notice comes after 2 s
  start(limits);
  VtermScreen screen(true);
  print("\x1b[2J\x1b[1;33m\x1b[10;5Hdoor");
  poll_key();
  screen.feed(drain());
  // The idle menu sleeps until the notice is due and then until the end; the caller, watching
  // his screen, presses a key once the notice is there.
  std::string& seen = watched;
  typist = std::thread([this, &seen] {
    auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (seen.find("unless you press a key") == std::string::npos &&
           steady_clock::now() < deadline) {
      pollfd waiting{master, POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      char bytes[4096];
      ssize_t n = read(master, bytes, sizeof bytes);
      if (n > 0) seen.append(bytes, static_cast<size_t>(n));
    }
    ssize_t written = write(master, "k", 1);
    (void)written;
  });
  std::string got = poll_bytes(1);
  typist.join();
  screen.feed(seen);
  ASSERT_NE(screen.row(25).find("closes in 2 seconds unless you press a key"), std::string::npos)
      << screen.row(25);
  EXPECT_EQ(screen.cursor_row(), 10);
  EXPECT_EQ(screen.cursor_column(), 9);
  EXPECT_EQ(got, "k");
  print("!");
  poll_key();
  screen.feed(drain());
  EXPECT_EQ(screen.row(25), "") << "the row is blank again";
  EXPECT_EQ(screen.row(10), "    door!");
  VtermScreen::Cell mark = screen.cell(9, 10);
  EXPECT_TRUE(mark.bold);
  EXPECT_EQ(mark.fg, 3) << "the door's colour is back after the notice";

  // No key after that: the notice again, then the end with a closing notice.
  ASSERT_TRUE(polls_end_with(session::Ending::idle, 15, &screen));
  // What follows the visit starts on a fresh line below the notice: the screen moved up one.
  EXPECT_EQ(screen.row(24), " No key for 4 seconds: the door closes.") << screen.row(24);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.row(25), "");
  EXPECT_EQ(screen.row(9), "    door!");
  EXPECT_TRUE(screen.cursor_visible());
}

TEST_F(DoorhostSession, TheEndOfTheTimeAndAnEndingSignalEndTheVisitFromAPause) {
  // Under a BBS only the door closes; on a node of our own server the node does.
  struct Case {
    bool own_node;
    const char* time_up;
    const char* signal;
  };
  const Case cases[] = {
      {false, " Your time is up: the door closes.", " The door is being stopped: it closes now."},
      {true, " Your time is up: this node is closing. Call again!",
       " The BBS is shutting down: this node is closing."},
  };
  for (const Case& c : cases) {
    session::Limits limits;
    limits.time_left_s = 1;
    limits.own_node = c.own_node;
    start(limits);
    print("\x1b[1;33mdoor");
    VtermScreen screen(true);
    bool ended = false;
    auto begin = steady_clock::now();
    try {
      delay(60'000);
    } catch (const Ended& e) {
      ended = e.how == session::Ending::time_up;
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(steady_clock::now() - begin, std::chrono::seconds(10));
    screen.feed(drain());
    EXPECT_EQ(screen.row(24), c.time_up);
    EXPECT_EQ(screen.cursor_row(), 25);

    limits.time_left_s = -1;
    start(limits);
    print("\x1b[1;33mdoor");
    ending::install();
    pid_t waiter = this_thread_id();
    std::thread signaller([waiter] {
      EXPECT_TRUE(wait_until_asleep(waiter)) << "the pause never began";
      kill(getpid(), SIGTERM);
    });
    ended = false;
    try {
      delay(60'000);
    } catch (const Ended& e) {
      ended = e.how == session::Ending::signal;
    }
    signaller.join();
    ending::reset();
    EXPECT_TRUE(ended);
    VtermScreen after_signal(true);
    after_signal.feed(drain());
    EXPECT_EQ(after_signal.row(24), c.signal);
    EXPECT_EQ(after_signal.cursor_row(), 25);
  }
}

}  // namespace
