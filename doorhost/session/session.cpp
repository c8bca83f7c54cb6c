// The caller's side of a visit. Bytes from the channel pass the Enter folding, the character set
// conversion and the key decoder; PC keys go to the door's installed handler from within
// host_poll_key, every other byte waits in a small queue for host_poll_key or host_input. What
// the door prints is converted and held until the door next waits (a poll, a pause that lasts,
// line input), so that one redraw leaves in one write. Every wait also reads the channel and
// lasts until the next thing that can happen, so a hang-up, an idle caller, the end of the time
// and an ending signal are noticed at once, and an idle node does not wake in between.

#include "doorhost/session/session.h"

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorhost/channels/ending.h"
#include "doorhost/host/monotonic.h"
#include "doorhost/session/charset.h"
#include "doorhost/session/key_decoder.h"
#include "doorhost/session/line_editor.h"
#include "doorhost/session/line_ends.h"
#include "doorhost/session/notice_row.h"
#include "doorhost/session/screen_frame.h"

namespace session {
namespace {

constexpr int queue_limit = 256;
constexpr int read_limit = 256;
constexpr size_t announce_limit = 64;
constexpr size_t send_limit = 16384;  // converted output held before it must go out
constexpr size_t notice_limit = 96;

struct Queued {
  key_decoder::Event event;
  bool ends_sequence = false;  // the last byte of a sequence that the decoder gave up on
  bool refused = false;        // in place of a character that code page 437 lacks
};

struct Session {
  const channel::Kind* channel = nullptr;
  Limits limits;
  EndHook on_end = nullptr;
  AnnounceHook on_announce = nullptr;
  TerminalHook on_terminal = nullptr;
  unsigned terminal_seen = 0;  // channel::terminal.changes when it was last passed on
  host_key_handler handler = nullptr;
  Queued queue[queue_limit] = {};
  int head = 0;
  int count = 0;
  int empty_polls = 0;  // host_poll_key answers of 0 since the last byte
  char name[announce_limit] = {};
  char pending[send_limit] = {};
  size_t pending_length = 0;
  int64_t started_ms = 0;
  int64_t last_input_ms = 0;
  int64_t last_byte_ms = 0;   // when the caller's last byte came
  bool notice_shown = false;  // the idle warning stands on the last row
  bool time_told = false;     // the notice that the time is nearly up was shown
  bool shown = false;         // the door sent something to the terminal
  bool framed = false;        // the door's screen frame was set up in the terminal
  bool going_down_told = false;
  bool ending = false;
};

Session session;

template <typename Fn>
host_op as_op(Fn fn) {
  return reinterpret_cast<host_op>(fn);
}

using monotonic::now_ms;

[[noreturn]] void end(Ending how, int signal_number = 0);

void write_pending() {
  if (session.pending_length == 0) return;
  session.shown = true;
  size_t length = session.pending_length;
  session.pending_length = 0;
  if (!session.channel->write(session.pending, length)) end(Ending::hung_up);
}

// How long a wait on the caller may last: until the next limit of the watch (the idle warning,
// the idle end, the end of the time), and for a sequence under way the lone escape's expiry; -1
// when nothing but a byte or a signal can happen. A wait never ends early for nothing.
int wait_limit_ms() {
  int64_t next = INT64_MAX;
  int64_t now = now_ms();
  if (session.limits.time_left_s >= 0) {
    int64_t time_end = session.started_ms + int64_t{session.limits.time_left_s} * 1000;
    next = time_end - now;
    int64_t warning = time_end - int64_t{warning_lead_s(session.limits.time_left_s)} * 1000;
    if (!session.time_told && warning - now < next) next = warning - now;
  }
  int timeout = session.limits.idle_timeout_s;
  if (timeout > 0) {
    int64_t idle_end = session.last_input_ms + int64_t{timeout} * 1000;
    if (idle_end - now < next) next = idle_end - now;
    int64_t warning = idle_end - int64_t{warning_lead_s(timeout)} * 1000;
    if (!session.notice_shown && warning - now < next) next = warning - now;
  }
  if ((key_decoder::holding() || charset::holding()) && key_decoder::lone_escape_ms < next)
    next = key_decoder::lone_escape_ms;
  if (next == INT64_MAX) return -1;
  if (next < 0) return 0;
  // The clock is read in whole milliseconds: one more keeps a wait from ending a hair early.
  return next < INT32_MAX ? static_cast<int>(next) + 1 : INT32_MAX;
}

void queue_raw(const char* bytes, size_t length);

// Queues bytes that are already in the terminal's character set; the first of them set the
// door's screen frame up.
void queue_out(const char* bytes, size_t length) {
  if (!session.framed) {
    session.framed = true;
    char frame[screen_frame::sequence_limit];
    queue_raw(frame, screen_frame::enter(frame));
  }
  queue_raw(bytes, length);
}

void queue_raw(const char* bytes, size_t length) {
  while (length > 0) {
    if (session.pending_length == send_limit) write_pending();
    size_t room = send_limit - session.pending_length;
    size_t take = length < room ? length : room;
    std::memcpy(session.pending + session.pending_length, bytes, take);
    session.pending_length += take;
    bytes += take;
    length -= take;
  }
}

// Door text (code page 437) out through the conversion.
void send(const char* text, size_t length) {
  notice_row::watch(text, length);
  char out[charset::out_growth * output_limit];
  while (length > 0) {
    size_t take = length < static_cast<size_t>(output_limit) ? length : output_limit;
    size_t out_length = charset::to_terminal(text, take, out);
    queue_out(out, out_length);
    text += take;
    length -= take;
  }
}

// Whatever comes after the door (a shell's prompt, the BBS's menu, the client's own message)
// starts on a fresh line below the door's screen, in plain attributes, with the cursor shown.
void leave_screen() {
  if (!session.shown && session.pending_length == 0) return;  // nothing to leave
  char frame[screen_frame::sequence_limit];
  queue_out(frame, screen_frame::leave(frame));
  char sequence[notice_row::sequence_limit];
  queue_out(sequence, notice_row::leave_screen(sequence));
}

// The notices' row and width: the door's frame in the terminal.
void size_notices() {
  notice_row::set_size(screen_frame::columns(), screen_frame::rows(), screen_frame::centred());
}

void show_notice(const char* text) {
  char sequence[notice_row::sequence_limit];
  queue_out(sequence, notice_row::show(text, sequence));
}

// Ends the visit early: a last notice where there is one, the end of the screen, then the
// visit's end hook.
[[noreturn]] void end(Ending how, int signal_number) {
  if (!session.ending) {
    session.ending = true;
    bool node = session.limits.own_node;
    char text[notice_limit];
    text[0] = '\0';
    if (how == Ending::idle) {
      std::snprintf(text, sizeof text,
                    node ? " No key for %d seconds: this node is closing. Call again! "
                         : " No key for %d seconds: the door closes. ",
                    session.limits.idle_timeout_s);
    } else if (how == Ending::time_up) {
      std::snprintf(text, sizeof text, "%s",
                    node ? " Your time is up: this node is closing. Call again! "
                         : " Your time is up: the door closes. ");
    } else if (how == Ending::signal && signal_number == SIGTERM) {
      std::snprintf(text, sizeof text, "%s",
                    node ? " The BBS is shutting down: this node is closing. "
                         : " The door is being stopped: it closes now. ");
    }
    if (text[0] != '\0') show_notice(text);
    if (how != Ending::hung_up) {
      leave_screen();
      size_t length = session.pending_length;
      session.pending_length = 0;
      session.channel->write(session.pending, length);
    }
  }
  if (session.on_end != nullptr) session.on_end(how, signal_number);
  std::_Exit(3);
}

// The watch that every wait keeps: signals, the time left, the idle caller.
void check_limits() {
  int number = ending::requested();
  if (number != 0) end(Ending::signal, number);
  if (ending::going_down() && !session.going_down_told) {
    session.going_down_told = true;
    session.notice_shown = false;  // this notice takes the idle warning's place
    char text[notice_limit];
    std::snprintf(text, sizeof text, " The board is going down in %d seconds: please finish. ",
                  ending::going_down_grace_s);
    show_notice(text);
    write_pending();
  }
  int64_t now = now_ms();
  int time_left = session.limits.time_left_s;
  if (time_left >= 0 && now - session.started_ms >= int64_t{time_left} * 1000) end(Ending::time_up);
  int time_lead = time_left > 0 ? warning_lead_s(time_left) : 0;
  if (time_lead > 0 && !session.time_told &&
      now - session.started_ms >= int64_t{time_left - time_lead} * 1000) {
    session.time_told = true;
    session.notice_shown = false;  // this notice takes the idle warning's place
    char text[notice_limit];
    std::snprintf(text, sizeof text, " Your time is nearly up: %s closes in %d second%s. ",
                  session.limits.own_node ? "this node" : "the door", time_lead,
                  time_lead == 1 ? "" : "s");
    show_notice(text);
    write_pending();
  }
  int timeout = session.limits.idle_timeout_s;
  if (timeout <= 0) return;
  int64_t idle = now - session.last_input_ms;
  if (idle >= int64_t{timeout} * 1000) end(Ending::idle);
  int lead = warning_lead_s(timeout);
  if (!session.notice_shown && idle >= int64_t{timeout - lead} * 1000) {
    session.notice_shown = true;
    char text[notice_limit];
    std::snprintf(text, sizeof text,
                  " Still there? %s closes in %d second%s unless you press a key. ",
                  session.limits.own_node ? "This node" : "The door", lead, lead == 1 ? "" : "s");
    show_notice(text);
    write_pending();
  }
}

Queued* next_slot() {
  if (session.count == queue_limit) return nullptr;  // typed far ahead: the rest is dropped
  Queued& slot = session.queue[(session.head + session.count++) % queue_limit];
  slot = Queued{};
  return &slot;
}

// Whether an item does something in the door, and so shows that the caller is there: printable
// characters, Enter, Backspace and the decoded navigation keys. NUL, a lone escape, other
// control bytes and the remains of a sequence nobody knows keep no node open.
bool is_real_key(const key_decoder::Event& event, bool expired) {
  if (event.kind == key_decoder::Event::key) return true;
  if (expired) return false;
  int value = event.value & 0xff;
  return value == '\r' || value == 8 || value == 0x7f || (value >= 0x20 && value != 0x7f);
}

// A real key came: the idle time starts again, and a standing idle warning goes.
void take_back_notice();
void saw_key(int64_t now) {
  session.last_input_ms = now;
  take_back_notice();
}

void push(const key_decoder::Event* events, int count, bool expired, int64_t now) {
  for (int i = 0; i < count; ++i) {
    if (is_real_key(events[i], expired)) saw_key(now);
    Queued* slot = next_slot();
    if (slot == nullptr) return;
    slot->event = events[i];
    slot->ends_sequence = expired && i == count - 1;
  }
}

// A key came while the idle warning stands: the row goes back to what it was.
void take_back_notice() {
  if (!session.notice_shown) return;
  session.notice_shown = false;
  char sequence[notice_row::sequence_limit];
  queue_out(sequence, notice_row::clear(sequence));
}

// Code page 437 bytes through the key decoder into the queue.
void decode(const char* text, int length, int64_t now) {
  key_decoder::Event events[key_decoder::events_limit];
  for (int i = 0; i < length; ++i)
    push(events, key_decoder::feed(static_cast<uint8_t>(text[i]), now, events), false, now);
}

// Takes bytes the caller sent (folded in place) into the queue.
void take_bytes(char* raw, size_t got, int64_t now) {
  if (got > 0) session.last_byte_ms = now;
  size_t length = line_ends::fold(raw, got);
  char text[charset::typed_limit];
  for (size_t i = 0; i < length; ++i) {
    int refused = 0;
    int converted = charset::take(static_cast<uint8_t>(raw[i]), text, refused);
    if (refused > 0) {
      saw_key(now);  // a character all the same, one this code page lacks
      Queued* slot = next_slot();
      if (slot != nullptr) slot->refused = true;
    }
    decode(text, converted, now);
  }
}

// Reads what the caller sent, waiting at most `timeout_ms`, and queues the decoded items in the
// order they were typed, refused characters included.
void pump(int timeout_ms) {
  char raw[read_limit];
  int got = session.channel->read(raw, sizeof raw, timeout_ms);
  if (got < 0) end(Ending::hung_up);
  if (channel::terminal.changes != session.terminal_seen) {
    session.terminal_seen = channel::terminal.changes;
    char frame[screen_frame::sequence_limit];
    size_t length = screen_frame::resize(channel::terminal.columns, channel::terminal.rows, frame);
    if (session.framed) queue_raw(frame, length);
    size_notices();
    if (session.on_terminal != nullptr) session.on_terminal();
  }
  int64_t now = now_ms();
  take_bytes(raw, static_cast<size_t>(got), now);
  // The start of a UTF-8 character with nothing behind it for a moment was code page 437.
  char text[charset::typed_limit];
  if (got == 0 && charset::holding() && now - session.last_byte_ms >= charset::lone_start_ms)
    decode(text, charset::release(text), now);
  key_decoder::Event events[key_decoder::events_limit];
  push(events, key_decoder::expire(now, events), true, now);
}

bool pop(Queued& item) {
  if (session.count == 0) return false;
  item = session.queue[session.head];
  session.head = (session.head + 1) % queue_limit;
  --session.count;
  return true;
}

int16_t printf_op(const char* format, ...) {
  char text[output_limit];
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (length < 0) return -1;
  if (length >= output_limit) length = output_limit - 1;
  send(text, static_cast<size_t>(length));
  return static_cast<int16_t>(length);
}

void clear_eol_op() {
  send("\x1b[K", 3);
}

// The pause reads the channel while it lasts, so that a caller who hangs up during one of the
// door's animations is noticed at once; what he types meanwhile waits in the queue.
void delay_op(uint32_t milliseconds) {
  double scaled = milliseconds * session.limits.delay_scale;
  if (!(scaled > 0)) {
    // A pause of nothing (the pauses scaled away) is no moment to send: what the door draws
    // meanwhile leaves in one write at its next real wait, not in a write per pause.
    check_limits();
    return;
  }
  write_pending();
  check_limits();
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  double start_ms = start.tv_sec * 1000.0 + start.tv_nsec / 1e6;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    double left = start_ms + scaled - (now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
    if (left <= 0) return;
    int wait = left < INT32_MAX ? static_cast<int>(left + 0.999) : INT32_MAX;
    int limit = wait_limit_ms();
    pump(limit >= 0 && limit < wait ? limit : wait);
    write_pending();  // the row-25 notice may have been taken back
    check_limits();
  }
}

void announce_op(const char* name, const char* /*extra*/) {
  std::snprintf(session.name, sizeof session.name, "%s", name != nullptr ? name : "");
  if (session.on_announce != nullptr) session.on_announce(session.name);
}

int16_t install_handler_op(int16_t kind, host_key_handler handler, void* /*data*/) {
  if (kind != host_handler_keyboard) return 0;
  session.handler = handler;
  return 1;
}

// Never waits, except after a long run of empty polls: then it sleeps on the channel until the
// next thing that can happen (a byte, a signal, a limit of the watch), so that an idle menu
// costs nothing. The door's back-to-back wait after an escape character comes right after a
// byte and stays far below that run.
uint8_t poll_key_op() {
  write_pending();
  check_limits();
  pump(session.empty_polls >= idle_polls_before_wait ? wait_limit_ms() : 0);
  write_pending();
  Queued item;
  while (pop(item)) {
    session.empty_polls = 0;
    if (item.refused) continue;
    if (item.event.kind == key_decoder::Event::key) {
      // One PC key per poll, and the poll itself has no character: the door's one-place queue
      // for hooked keys is read before the next key can overwrite it. Taken or not, a PC key
      // never reaches host_poll_key as bytes.
      if (session.handler != nullptr) session.handler(item.event.value);
      return 0;
    }
    if (item.event.value != 0) return static_cast<uint8_t>(item.event.value);
  }
  if (session.empty_polls < idle_polls_before_wait) ++session.empty_polls;
  return 0;
}

// Feeds one queued item to the line editor and shows its echo.
void edit(const Queued& item) {
  char echo[line_editor::echo_limit];
  if (item.refused) {
    send(echo, static_cast<size_t>(line_editor::refuse(echo)));
    return;
  }
  if (item.event.kind == key_decoder::Event::byte) {
    int length = line_editor::feed(static_cast<uint8_t>(item.event.value), echo);
    send(echo, static_cast<size_t>(length));
  }
  if (item.ends_sequence) line_editor::idle();
}

void input_op(char* buffer, int16_t maximum, uint16_t /*mode*/) {
  if (buffer == nullptr) return;
  buffer[0] = '\0';
  line_editor::start(maximum);
  Queued item;
  while (!line_editor::line().done) {
    if (pop(item)) {
      edit(item);
      continue;
    }
    write_pending();
    check_limits();
    pump(wait_limit_ms());
  }
  write_pending();
  const line_editor::Line& line = line_editor::line();
  std::memcpy(buffer, line.text, static_cast<size_t>(line.length) + 1);
  session.empty_polls = 0;
}

}  // namespace

int warning_lead_s(int idle_timeout_s) {
  return idle_timeout_s / 2 < idle_warning_lead_s ? idle_timeout_s / 2 : idle_warning_lead_s;
}

void reset(const channel::Kind* channel, const Limits& limits, EndHook on_end,
           AnnounceHook on_announce, TerminalHook on_terminal) {
  session = Session{};
  session.channel = channel;
  session.limits = limits;
  session.on_end = on_end;
  session.on_announce = on_announce;
  session.on_terminal = on_terminal;
  session.terminal_seen = channel::terminal.changes;
  session.started_ms = session.last_input_ms = now_ms();
  key_decoder::reset();
  line_ends::reset();
  notice_row::reset();
  size_notices();
}

void fill(host_op* slots) {
  slots[host_printf_slot] = as_op(printf_op);
  slots[host_clear_eol_slot] = as_op(clear_eol_op);
  slots[host_delay_slot] = as_op(delay_op);
  slots[host_announce_slot] = as_op(announce_op);
  slots[host_install_handler_slot] = as_op(install_handler_op);
  slots[host_poll_key_slot] = as_op(poll_key_op);
  slots[host_input_slot] = as_op(input_op);
}

void take_early(const char* bytes, size_t length) {
  char raw[read_limit];
  while (length > 0) {
    size_t take = length < sizeof raw ? length : sizeof raw;
    std::memcpy(raw, bytes, take);
    take_bytes(raw, take, now_ms());
    bytes += take;
    length -= take;
  }
}

void flush() {
  write_pending();
}

void finish() {
  leave_screen();
  write_pending();
}

const char* announced() {
  return session.name;
}

void notify(const char* text) {
  if (session.channel == nullptr || session.ending) return;
  session.notice_shown = false;
  show_notice(text);
}

}  // namespace session
