// The "ssh" channel kind on libssh's server API, non-blocking on an event of its own: the login
// runs the event until the caller has a shell (or the deadline passes), and every read and
// write after it runs the event for as long as it may wait, with the ending signals' wake
// descriptor in it. What the caller may ask for besides his one shell (a command, a subsystem
// such as sftp, forwarding, an agent, X11, a second channel) gets libssh's refusal.

#include "doorhost/channels/ssh_server_channel.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "doorhost/channels/channel.h"
#include "doorhost/channels/channel_kinds.h"
#include "doorhost/channels/ending.h"
#include "doorhost/channels/ssh_keys.h"
#include "doorhost/host/monotonic.h"

namespace ssh_server_channel {
namespace {

constexpr size_t refused_limit = 64;
constexpr int write_slice_ms = 250;
constexpr int size_limit = 65535;  // as large as a telnet window size can be

enum class Stage { key_exchange, login, channel, shell, served };

struct Ssh {
  ssh_bind bind = nullptr;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  ssh_channel channel = nullptr;
  int fd = -1;
  bool fd_taken = false;  // libssh closes the socket with the session
  Stage stage = Stage::key_exchange;
  bool woken = false;  // the wake descriptor fired during the last wait
  bool pty = false;
  bool started = false;  // the visit runs: window changes go to channel::terminal
  char user[user_limit] = {};
  char refused[refused_limit] = {};  // the last thing the caller asked for and did not get
  channel::Terminal terminal;        // the pty's, until the visit starts
  ssh_server_callbacks_struct server_callbacks{};
  ssh_channel_callbacks_struct channel_callbacks{};
};

Ssh ssh;

using monotonic::now_ms;

void refuse(const char* what) {
  std::snprintf(ssh.refused, sizeof ssh.refused, "%s", what);
}

int clamp_size(int value) {
  return value < 0 ? 0 : value > size_limit ? size_limit : value;
}

int take_login(const char* user) {
  if (ssh.stage == Stage::login) {
    std::snprintf(ssh.user, sizeof ssh.user, "%s", user != nullptr ? user : "");
    ssh.stage = Stage::channel;
  }
  return SSH_AUTH_SUCCESS;
}

// Every name gets in, with no password or with any: the name is the caller's alias.
int on_auth_none(ssh_session, const char* user, void*) {
  return take_login(user);
}

int on_auth_password(ssh_session, const char* user, const char* /*password*/, void*) {
  return take_login(user);
}

int on_pty(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void*) {
  channel::Terminal& terminal = ssh.terminal;
  size_t length = 0;
  for (const char* at = term != nullptr ? term : ""; *at != '\0'; ++at) {
    if (*at > ' ' && *at < 0x7f && length + 1 < sizeof terminal.type) terminal.type[length++] = *at;
  }
  terminal.type[length] = '\0';
  terminal.columns = clamp_size(width);
  terminal.rows = clamp_size(height);
  ssh.pty = true;
  return 0;
}

int on_shell(ssh_session, ssh_channel, void*) {
  if (ssh.stage != Stage::shell) return 1;
  if (!ssh.pty) {
    refuse("a shell without a terminal");
    return 1;
  }
  ssh.stage = Stage::served;
  return 0;
}

int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void*) {
  channel::Terminal& terminal = ssh.started ? channel::terminal : ssh.terminal;
  terminal.columns = clamp_size(width);
  terminal.rows = clamp_size(height);
  if (ssh.started) ++terminal.changes;
  return 0;
}

int on_exec(ssh_session, ssh_channel, const char*, void*) {
  refuse("a command (exec)");
  return 1;
}

int on_subsystem(ssh_session, ssh_channel, const char* name, void*) {
  char what[refused_limit];
  std::snprintf(what, sizeof what, "the %.24s subsystem", name != nullptr ? name : "");
  for (char* at = what; *at != '\0'; ++at) {
    if (*at < ' ' || *at == 0x7f) *at = '?';
  }
  refuse(what);
  return 1;
}

// The one session channel, once the caller has logged in.
ssh_channel on_channel_open(ssh_session session, void*) {
  if (ssh.stage != Stage::channel) {
    refuse("a second channel");
    return nullptr;
  }
  ssh.channel = ssh_channel_new(session);
  if (ssh.channel == nullptr) return nullptr;
  ssh_channel_callbacks_struct& callbacks = ssh.channel_callbacks;
  callbacks = ssh_channel_callbacks_struct{};
  callbacks.channel_pty_request_function = on_pty;
  callbacks.channel_shell_request_function = on_shell;
  callbacks.channel_pty_window_change_function = on_window_change;
  callbacks.channel_exec_request_function = on_exec;
  callbacks.channel_subsystem_request_function = on_subsystem;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(ssh.channel, &callbacks);
  ssh.stage = Stage::shell;
  return ssh.channel;
}

// What the callbacks above do not take: keyboard-interactive logins are let in at once, and
// the refusals are noted; libssh answers everything else with its refusal.
int on_message(ssh_session, ssh_message message, void*) {
  int type = ssh_message_type(message);
  int subtype = ssh_message_subtype(message);
  if (type == SSH_REQUEST_AUTH && subtype == static_cast<int>(SSH_AUTH_METHOD_INTERACTIVE) &&
      ssh.stage == Stage::login) {
    take_login(ssh_message_auth_user(message));
    ssh_message_auth_reply_success(message, 0);
    return 0;
  }
  if (type == SSH_REQUEST_GLOBAL && (subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD ||
                                     subtype == SSH_GLOBAL_REQUEST_CANCEL_TCPIP_FORWARD))
    refuse("port forwarding");
  if (type == SSH_REQUEST_CHANNEL_OPEN && subtype != SSH_CHANNEL_SESSION)
    refuse(subtype == SSH_CHANNEL_X11 ? "X11 forwarding" : "port forwarding");
  if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_X11) refuse("X11 forwarding");
  return 1;
}

int on_wake(socket_t, int, void*) {
  ending::take_wake();
  ssh.woken = true;
  return 0;
}

bool session_gone() {
  return ssh.session == nullptr || (ssh_get_status(ssh.session) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

bool channel_gone() {
  return session_gone() || ssh.channel == nullptr || ssh_channel_is_closed(ssh.channel) ||
         ssh_channel_is_eof(ssh.channel);
}

// Waits for the socket (and the wake descriptor, once the visit runs) at most `timeout_ms`.
void wait_events(int timeout_ms) {
  if (session_gone()) return;
  ssh_event_dopoll(ssh.event, timeout_ms);
}

const char* stage_text() {
  switch (ssh.stage) {
    case Stage::key_exchange:
      return "the key exchange";
    case Stage::login:
      return "the login";
    case Stage::channel:
    case Stage::shell:
      return "asking for a shell";
    case Stage::served:
      break;
  }
  return "the visit";
}

void end_session();

bool fail_login(bool timed_out, char* error, size_t error_size) {
  if (ssh.refused[0] != '\0') {
    std::snprintf(error, error_size, "asked for %s, which is refused, and %s", ssh.refused,
                  timed_out ? "asked for no shell in time" : "left");
  } else if (timed_out) {
    std::snprintf(error, error_size, "did not get through %s within %d s", stage_text(),
                  login_deadline_ms / 1000);
  } else {
    const char* why = ssh.session != nullptr ? ssh_get_error(ssh.session) : "";
    std::snprintf(error, error_size, "went away during %s%s%s", stage_text(),
                  why != nullptr && why[0] != '\0' ? ": " : "", why != nullptr ? why : "");
  }
  end_session();
  return false;
}

void end_session() {
  if (ssh.channel != nullptr) ssh_channel_free(ssh.channel);
  if (ssh.event != nullptr && ssh.session != nullptr)
    ssh_event_remove_session(ssh.event, ssh.session);
  if (ssh.session != nullptr) {
    ssh_disconnect(ssh.session);
    ssh_free(ssh.session);
  }
  if (ssh.event != nullptr) ssh_event_free(ssh.event);
  if (ssh.bind != nullptr) ssh_bind_free(ssh.bind);
  if (ssh.fd >= 0 && !ssh.fd_taken) close(ssh.fd);
  ssh = Ssh{};
}

channel::Started start(const channel::Start& start, char* error, size_t error_size) {
  if (ssh.stage != Stage::served || start.fd != ssh.fd) {
    std::snprintf(error, error_size, "the caller of this node has not logged in over SSH");
    return channel::Started::failed;
  }
  channel::terminal = ssh.terminal;
  channel::terminal.changes = 0;
  ssh.started = true;
  if (ending::wake_fd() >= 0)
    ssh_event_add_fd(ssh.event, ending::wake_fd(), POLLIN, on_wake, nullptr);
  return channel::Started::ready;
}

int read(char* out, size_t size, int timeout_ms) {
  int64_t end = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    if (ssh.channel == nullptr) return -1;
    uint32_t want = size < UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX;
    int got = ssh_channel_read_nonblocking(ssh.channel, out, want, 0);
    if (got > 0) return got;
    if (got < 0 || channel_gone()) return -1;
    if (ending::requested() != 0) return 0;
    int64_t left = end < 0 ? -1 : end - now_ms();
    if (end >= 0 && left <= 0) return 0;
    ssh.woken = false;
    wait_events(static_cast<int>(left));
    if (ssh.woken) {
      // A signal came: the session looks at it now; what came meanwhile is read as well.
      got = ssh_channel_read_nonblocking(ssh.channel, out, want, 0);
      return got > 0 ? got : got < 0 ? -1 : 0;
    }
  }
}

bool write(const char* bytes, size_t length) {
  int64_t last_progress = now_ms();
  while (length > 0) {
    if (channel_gone()) return false;
    uint32_t take = length < UINT32_MAX ? static_cast<uint32_t>(length) : UINT32_MAX;
    int done = ssh_channel_write(ssh.channel, bytes, take);
    if (done < 0) return false;
    if (done > 0) {
      bytes += done;
      length -= static_cast<size_t>(done);
      last_progress = now_ms();
      continue;
    }
    // The caller's window is full: wait until he takes some.
    if (ending::requested() != 0) return false;
    if (now_ms() - last_progress > stall_limit_ms) return false;
    wait_events(write_slice_ms);
  }
  return true;
}

// The last bytes, the exit status and the close; the client then answers the close and hangs
// up, as it does after a shell, which is waited for at most close_timeout_ms.
void end_channel(int exit_status) {
  int64_t end = now_ms() + close_timeout_ms;
  if (ssh.session != nullptr && !session_gone() && ssh.channel != nullptr &&
      !ssh_channel_is_closed(ssh.channel)) {
    ssh_channel_request_send_exit_status(ssh.channel, exit_status);
    ssh_channel_send_eof(ssh.channel);
    ssh_channel_close(ssh.channel);
  }
  for (int64_t left = end - now_ms(); left > 0 && !session_gone(); left = end - now_ms())
    wait_events(static_cast<int>(left));
  end_session();
}

void finish() {
  end_channel(0);
}

}  // namespace

bool log_in(int fd, int deadline_ms, char* error, size_t error_size) {
  end_session();
  ssh.fd = fd;
  int64_t end = now_ms() + deadline_ms;
  ssh.bind = ssh_bind_new();
  ssh.session = ssh_new();
  ssh.event = ssh_event_new();
  if (ssh.bind == nullptr || ssh.session == nullptr || ssh.event == nullptr) {
    std::snprintf(error, error_size, "libssh cannot start a session");
    end_session();
    return false;
  }
  for (int i = 0; i < ssh_keys::count(); ++i)
    ssh_bind_options_set(ssh.bind, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_keys::take(i));
  if (ssh_bind_accept_fd(ssh.bind, ssh.session, fd) != SSH_OK) {
    std::snprintf(error, error_size, "libssh cannot take the connection: %s",
                  ssh_get_error(ssh.bind));
    end_session();
    return false;
  }
  ssh.fd_taken = true;
  ssh_server_callbacks_struct& callbacks = ssh.server_callbacks;
  callbacks = ssh_server_callbacks_struct{};
  callbacks.auth_none_function = on_auth_none;
  callbacks.auth_password_function = on_auth_password;
  callbacks.channel_open_request_session_function = on_channel_open;
  ssh_callbacks_init(&callbacks);
  ssh_set_server_callbacks(ssh.session, &callbacks);
  ssh_set_message_callback(ssh.session, on_message, nullptr);
  ssh_set_auth_methods(ssh.session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
  ssh_set_blocking(ssh.session, 0);
  // The first step sends the banner and puts the socket in the session's own poll context,
  // from which the event takes it.
  int exchanged = ssh_handle_key_exchange(ssh.session);
  ssh_event_add_session(ssh.event, ssh.session);
  while (ssh.stage != Stage::served) {
    if (ssh.stage == Stage::key_exchange) {
      if (exchanged == SSH_AGAIN) exchanged = ssh_handle_key_exchange(ssh.session);
      if (exchanged == SSH_OK) ssh.stage = Stage::login;
      if (exchanged == SSH_ERROR) return fail_login(false, error, error_size);
    }
    if (ssh.stage == Stage::served) break;
    if (session_gone()) return fail_login(false, error, error_size);
    int64_t left = end - now_ms();
    if (left <= 0) return fail_login(true, error, error_size);
    wait_events(static_cast<int>(left));
  }
  return true;
}

const char* user() {
  return ssh.user;
}

void turn_away(const char* line) {
  write(line, std::strlen(line));
  end_channel(1);
}

const channel::Kind kind = {"ssh", start, read, write, finish};

}  // namespace ssh_server_channel
