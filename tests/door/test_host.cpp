// The recording host: slots for the terminal, keyboard and clock are served here; files,
// strings and settings use doorhost's own operations, as every doorhost session does.

#include "tests/door/test_host.h"

#include <vterm.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "doorhost/host/host_ops.h"
#include "doorhost/host/plugin_loader.h"
#include "doorhost/wall/wall_lock.h"

namespace test_host {
namespace {

constexpr int stuck_poll_limit = 2'000'000;

struct HostState {
  Visit* visit = nullptr;
  size_t next_key = 0;
  int gap_left = 0;
  size_t next_line = 0;
  size_t next_rand = 0;
  int empty_polls_after_script = 0;
  host_key_handler handler = nullptr;
  uint8_t user_record[host_user_record_size] = {};
  char dir[4096] = {};
  host_tm local_time = {};
};

HostState host;

void record(const std::string& event) {
  host.visit->trace.push_back(event);
}

void send(const char* bytes, size_t length) {
  host.visit->output.append(bytes, length);
  record("out " + std::string(bytes, length));
}

int16_t printf_op(const char* format, ...) {
  char text[4096];
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  if (length < 0) return 0;
  send(text, static_cast<size_t>(length) < sizeof text ? length : sizeof text - 1);
  return static_cast<int16_t>(length);
}

void clear_eol_op() {
  host.visit->output += "\x1b[K";
  record("clear_eol");
}

void delay_op(uint32_t milliseconds) {
  host.visit->clock_ms += milliseconds;
  record("delay " + std::to_string(milliseconds));
}

void announce_op(const char* name, const char* extra) {
  record(std::string("announce ") + name + "|" + extra);
}

int16_t install_handler_op(int16_t kind, host_key_handler handler, void* /*data*/) {
  record("install " + std::to_string(kind));
  host.handler = handler;
  return 1;
}

uint8_t poll_key_op() {
  Visit& v = *host.visit;
  ++v.polls;
  if (host.gap_left > 0) {
    --host.gap_left;
    return 0;
  }
  while (host.next_key < v.keys.size()) {
    const KeyItem& item = v.keys[host.next_key++];
    if (item.kind == KeyItem::byte) return static_cast<uint8_t>(item.value);
    if (item.kind == KeyItem::gap) {
      host.gap_left = item.value;
      if (host.gap_left > 0) {
        --host.gap_left;
        return 0;
      }
      continue;
    }
    // A hooked key goes to the installed handler from within this operation, as a host does
    // for keys of its own keyboard; the poll itself then has no character.
    int answer = host.handler != nullptr ? host.handler(static_cast<int16_t>(item.value)) : 0;
    v.hook_answers.push_back(answer);
    // Hooks and a character right behind them all arrive within this one poll.
    bool more = host.next_key < v.keys.size() && v.keys[host.next_key].kind != KeyItem::gap;
    if (!more) return 0;
  }
  if (++host.empty_polls_after_script > stuck_poll_limit) {
    std::fprintf(stderr, "test host: the visit did not end when its key script ran out\n");
    std::abort();
  }
  return 0;
}

void input_op(char* buffer, int16_t maximum, uint16_t mode) {
  Visit& v = *host.visit;
  if (v.on_input) v.on_input();
  std::string line = host.next_line < v.lines.size() ? v.lines[host.next_line++] : "";
  if (maximum < 0) maximum = 0;
  if (line.size() > static_cast<size_t>(maximum)) line.resize(maximum);
  std::memcpy(buffer, line.c_str(), line.size() + 1);
  v.output += line;
  record("input " + std::to_string(maximum) + " " + std::to_string(mode) + " " + line);
}

int32_t time_op(int32_t* out) {
  if (host.visit->wipe_start == std::string::npos)
    host.visit->wipe_start = host.visit->output.size();
  record("time");
  if (out != nullptr) *out = 1000;
  return 1000;
}

host_tm* localtime_op(const int32_t* /*time*/) {
  host.local_time = host_tm{};
  host.local_time.second = host.visit->second;
  return &host.local_time;
}

int16_t rand_op() {
  Visit& v = *host.visit;
  ++v.rand_calls;
  if (v.rand_values.empty()) return 0;
  int16_t value = v.rand_values[host.next_rand % v.rand_values.size()];
  ++host.next_rand;
  return value;
}

template <typename Fn>
host_op as_op(Fn fn) {
  return reinterpret_cast<host_op>(fn);
}

}  // namespace

KeyItem key(uint8_t byte) {
  return {KeyItem::byte, byte};
}
KeyItem hooked(int16_t key_code) {
  return {KeyItem::hook, key_code};
}
KeyItem empty_polls(int count) {
  return {KeyItem::gap, count};
}
std::vector<KeyItem> text(const std::string& bytes) {
  std::vector<KeyItem> items;
  for (unsigned char c : bytes) items.push_back(key(c));
  return items;
}

const char* plugin_path() {
  return ZVKLINE_PEX_PATH;
}

void run_visit(Visit& visit) {
  host = HostState{};
  host.visit = &visit;
  std::string settings_path =
      (visit.settings_dir.empty() ? visit.data_dir : visit.settings_dir) + "/visit.ini";
  std::ofstream(settings_path, std::ios::binary) << visit.settings;
  std::memcpy(host.user_record + host_user_flags_offset, &visit.user_flags,
              sizeof visit.user_flags);
  std::snprintf(host.dir, sizeof host.dir, "%s", visit.data_dir.c_str());

  plugin_loader::Plugin plugin;
  char error[512];
  if (!plugin_loader::load(plugin_path(), plugin, error, sizeof error)) {
    std::fprintf(stderr, "test host: %s\n", error);
    std::abort();
  }
  host_ops::fill_common(plugin.slots);
  wall_lock::install();
  plugin.slots[host_printf_slot] = as_op(printf_op);
  plugin.slots[host_clear_eol_slot] = as_op(clear_eol_op);
  plugin.slots[host_delay_slot] = as_op(delay_op);
  plugin.slots[host_announce_slot] = as_op(announce_op);
  plugin.slots[host_install_handler_slot] = as_op(install_handler_op);
  plugin.slots[host_poll_key_slot] = as_op(poll_key_op);
  plugin.slots[host_input_slot] = as_op(input_op);
  plugin.slots[host_time_slot] = as_op(time_op);
  plugin.slots[host_localtime_slot] = as_op(localtime_op);
  plugin.slots[host_rand_slot] = as_op(rand_op);
  plugin.vars[host_user_var] = host.user_record;
  plugin.vars[host_dir_var] = host.dir;

  char* argv[] = {settings_path.data(), nullptr};
  visit.result = plugin.entry(1, argv);
  host_ops::end_visit();
  plugin_loader::unload(plugin);
  host.visit = nullptr;
}

std::string Screen::row(int row_1based) const {
  std::string text;
  for (const Cell& cell : cells[row_1based - 1]) {
    text += cell.ch < 128 ? static_cast<char>(cell.ch) : '?';
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

Screen render(const std::string& output) {
  static const int ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, output.data(), output.size());
  Screen result;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      Cell& out = result.cells[r][c];
      out.ch = cell.chars[0] != 0 ? cell.chars[0] : ' ';
      out.fg = VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx < 8
                   ? ansi_to_pc[cell.fg.indexed.idx] + (cell.attrs.bold ? 8 : 0)
                   : (cell.attrs.bold ? 15 : 7);
      out.bg = VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 8
                   ? ansi_to_pc[cell.bg.indexed.idx]
                   : 0;
    }
  }
  vterm_free(vt);
  return result;
}

uint64_t total_delay(const Visit& visit) {
  uint64_t sum = 0;
  for (const std::string& e : visit.trace) {
    if (e.rfind("delay ", 0) == 0) sum += std::stoull(e.substr(6));
  }
  return sum;
}

std::vector<std::string> events(const Visit& visit, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& e : visit.trace) {
    if (e.rfind(prefix, 0) == 0) found.push_back(e);
  }
  return found;
}

}  // namespace test_host
