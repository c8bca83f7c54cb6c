// The terminal side of a local visit. Bytes typed pass the character set conversion and the key
// decoder; PC keys go to the door's installed handler from within host_poll_key, every other
// byte waits in a small queue for host_poll_key or host_input.

#include "doorhost/local_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorhost/charset.h"
#include "doorhost/host_ops.h"
#include "doorhost/key_decoder.h"
#include "doorhost/line_editor.h"
#include "doorhost/terminal.h"

namespace local_session {
namespace {

constexpr int queue_limit = 256;
constexpr int read_limit = 256;
constexpr int input_wait_ms = 20;  // line input waits this long at most between looks
constexpr size_t announce_limit = 64;

struct Queued {
  key_decoder::Event event;
  bool ends_sequence = false;  // the last byte of a sequence that the decoder gave up on
  bool refused = false;        // in place of a character that code page 437 lacks
};

struct Session {
  double delay_scale = 1.0;
  host_key_handler handler = nullptr;
  Queued queue[queue_limit] = {};
  int head = 0;
  int count = 0;
  int empty_polls = 0;  // host_poll_key answers of 0 since the last byte
  char name[announce_limit] = {};
};

Session session;

template <typename Fn>
host_op as_op(Fn fn) {
  return reinterpret_cast<host_op>(fn);
}

// The terminal is gone: nobody is left to end the visit, so the host ends here, leaving the
// wall as it was.
[[noreturn]] void hang_up() {
  host_ops::end_visit();
  terminal::restore();
  std::fprintf(stderr, "doorhost: the terminal went away; the visit ends\n");
  std::exit(1);
}

Queued* next_slot() {
  if (session.count == queue_limit) return nullptr;  // typed far ahead: the rest is dropped
  Queued& slot = session.queue[(session.head + session.count++) % queue_limit];
  slot = Queued{};
  return &slot;
}

void push(const key_decoder::Event* events, int count, bool expired) {
  for (int i = 0; i < count; ++i) {
    Queued* slot = next_slot();
    if (slot == nullptr) return;
    slot->event = events[i];
    slot->ends_sequence = expired && i == count - 1;
  }
}

// Reads what the terminal sent, waiting at most `timeout_ms`, and queues the decoded items in
// the order they were typed, refused characters included.
void pump(int timeout_ms) {
  char raw[read_limit];
  int got = terminal::read_bytes(raw, sizeof raw, timeout_ms);
  if (got < 0) hang_up();
  int64_t now = terminal::now_ms();
  key_decoder::Event events[key_decoder::events_limit];
  for (int i = 0; i < got; ++i) {
    char text[1];
    int refused = 0;
    size_t length = charset::from_terminal(&raw[i], 1, text, refused);
    if (refused > 0) {
      Queued* slot = next_slot();
      if (slot != nullptr) slot->refused = true;
    }
    if (length == 1)
      push(events, key_decoder::feed(static_cast<uint8_t>(text[0]), now, events), false);
  }
  push(events, key_decoder::expire(now, events), true);
}

bool pop(Queued& item) {
  if (session.count == 0) return false;
  item = session.queue[session.head];
  session.head = (session.head + 1) % queue_limit;
  --session.count;
  return true;
}

void send(const char* text, size_t length) {
  char out[charset::out_growth * output_limit];
  size_t out_length = charset::to_terminal(text, length, out);
  if (!terminal::write_all(out, out_length)) hang_up();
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

void delay_op(uint32_t milliseconds) {
  terminal::sleep_ms(milliseconds * session.delay_scale);
}

void announce_op(const char* name, const char* /*extra*/) {
  std::snprintf(session.name, sizeof session.name, "%s", name != nullptr ? name : "");
}

int16_t install_handler_op(int16_t kind, host_key_handler handler, void* /*data*/) {
  if (kind != host_handler_keyboard) return 0;
  session.handler = handler;
  return 1;
}

// Never waits, except after a long run of empty polls: then it waits a moment for a byte, so
// that an idle menu does not keep a core busy. The door's back-to-back wait after an escape
// character comes right after a byte and stays far below that run.
uint8_t poll_key_op() {
  pump(session.empty_polls >= idle_polls_before_sleep ? idle_wait_ms : 0);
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
  if (session.empty_polls < idle_polls_before_sleep) ++session.empty_polls;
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
    } else {
      pump(input_wait_ms);
    }
  }
  const line_editor::Line& line = line_editor::line();
  std::memcpy(buffer, line.text, static_cast<size_t>(line.length) + 1);
  session.empty_polls = 0;
}

}  // namespace

void reset(double delay_scale) {
  session = Session{};
  session.delay_scale = delay_scale;
  key_decoder::reset();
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

const char* announced() {
  return session.name;
}

}  // namespace local_session
