// A terminal at the far end of a byte stream, for tests of whole visits: libvterm of any size,
// behind a filter that shows every byte of 80h and above as one cell when it stands for a code
// page 437 terminal (as SyncTERM moves two columns for a two-byte character). It answers the
// host's queries (the cursor position, the margin mode) at once or late, or with garbage; when
// it speaks telnet itself it answers the options as a BBS client does, with its size and type.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/doorhost/vterm_screen.h"

struct ScriptedTerminal {
  using Clock = std::chrono::steady_clock;
  static constexpr int wait_limit_ms = 20000;

  int fd = -1;
  bool telnet = false;
  bool cp437 = false;
  std::string type;
  int rows = 25;
  int columns = 80;
  bool margins = true;  // false: the terminal says it does not know the margin mode
  int answer_delay_ms = 0;
  int answers = 1;
  const char* garbage = nullptr;  // answered instead of every answer
  std::unique_ptr<VtermScreen> screen;
  std::string seen;  // the host's bytes, telnet commands taken out
  bool closed = false;

  // Takes the stream over (and closes it at the end); the screen starts blank.
  void open(int stream);
  ~ScriptedTerminal();

  void send(const std::string& bytes);
  // Reads for up to `timeout_ms`; false once the stream ended.
  bool pump(int timeout_ms);
  bool wait_for(const std::function<bool()>& done, int timeout_ms = wait_limit_ms);
  bool on_screen(const std::string& text) const;
  bool wait_screen(const std::string& text);
  bool wait_closed(int timeout_ms = wait_limit_ms);

 private:
  struct Later {
    Clock::time_point due;
    std::string bytes;
  };
  std::vector<Later> later_;
  int telnet_state_ = 0;
  uint8_t verb_ = 0;
  std::string sub_;
  std::set<int> answered_;

  void negotiate(uint8_t command, uint8_t option);
  void show(const std::string& bytes);
  void take(const char* bytes, size_t length);
};
