// The scripted terminal: a small telnet reader in front of libvterm, and libvterm's answers
// passed back as they are, edited, or late.

#include "tests/doorhost/scripted_terminal.h"

#include <poll.h>
#include <unistd.h>

namespace {

constexpr uint8_t iac = 255, sb = 250, se = 240, will = 251, wont = 252, do_ = 253, dont = 254;
constexpr uint8_t binary = 0, echo = 1, sga = 3, ttype = 24, naws = 31;
constexpr char margin_mode_known[] = "\x1b[?69;2$y";
constexpr char margin_mode_unknown[] = "\x1b[?69;0$y";

}  // namespace

void ScriptedTerminal::open(int stream) {
  fd = stream;
  screen = std::make_unique<VtermScreen>(!cp437, rows, columns);
}

ScriptedTerminal::~ScriptedTerminal() {
  if (fd >= 0) close(fd);
}

void ScriptedTerminal::send(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

void ScriptedTerminal::negotiate(uint8_t command, uint8_t option) {
  if (!answered_.insert(command * 256 + option).second) return;
  if (command == do_) {
    bool ours = option == binary || option == sga || option == naws || option == ttype;
    send(std::string{char(iac), char(ours ? will : wont), char(option)});
    if (option == naws && ours)
      send(std::string{char(iac), char(sb), char(naws), char(columns >> 8), char(columns & 0xff),
                       char(rows >> 8), char(rows & 0xff), char(iac), char(se)});
  } else if (command == will) {
    bool theirs = option == binary || option == sga || option == echo;
    send(std::string{char(iac), char(theirs ? do_ : dont), char(option)});
  }
}

void ScriptedTerminal::show(const std::string& bytes) {
  seen += bytes;
  std::string shown = bytes;
  if (cp437) {
    for (char& c : shown) {
      if (static_cast<uint8_t>(c) >= 0x80) c = '#';
    }
  }
  screen->feed(shown);
  std::string answer = screen->take_answers();
  if (answer.empty()) return;
  if (!margins) {
    size_t at = answer.find(margin_mode_known);
    if (at != std::string::npos)
      answer.replace(at, sizeof margin_mode_known - 1, margin_mode_unknown);
  }
  if (garbage != nullptr) answer = garbage;
  if (answer_delay_ms == 0 && answers == 1) {
    send(answer);
    return;
  }
  std::string repeated;
  for (int i = 0; i < answers; ++i) repeated += answer;
  later_.push_back({Clock::now() + std::chrono::milliseconds(answer_delay_ms), repeated});
}

void ScriptedTerminal::take(const char* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (!telnet) {
      text += static_cast<char>(b);
      continue;
    }
    switch (telnet_state_) {
      case 0:
        if (b == iac) {
          telnet_state_ = 1;
        } else {
          text += static_cast<char>(b);
        }
        break;
      case 1:
        telnet_state_ = 0;
        if (b == iac) {
          text += static_cast<char>(b);
        } else if (b >= will && b <= dont) {
          verb_ = b;
          telnet_state_ = 2;
        } else if (b == sb) {
          sub_.clear();
          telnet_state_ = 3;
        }
        break;
      case 2:
        negotiate(verb_, b);
        telnet_state_ = 0;
        break;
      case 3:
        if (b == iac) {
          telnet_state_ = 4;
        } else {
          sub_ += static_cast<char>(b);
        }
        break;
      case 4:
        telnet_state_ = 3;
        if (b == se) {
          telnet_state_ = 0;
          if (sub_.size() >= 2 && static_cast<uint8_t>(sub_[0]) == ttype && sub_[1] == 1)
            send(std::string{char(iac), char(sb), char(ttype), 0} + type +
                 std::string{char(iac), char(se)});
        } else {
          sub_ += static_cast<char>(b);
        }
        break;
    }
  }
  if (!text.empty()) show(text);
}

bool ScriptedTerminal::pump(int timeout_ms) {
  for (auto it = later_.begin(); it != later_.end();) {
    if (Clock::now() >= it->due) {
      send(it->bytes);
      it = later_.erase(it);
    } else {
      ++it;
    }
  }
  if (closed) return false;
  pollfd waiting{fd, POLLIN, 0};
  if (poll(&waiting, 1, timeout_ms) <= 0) return true;
  char bytes[8192];
  ssize_t got = read(fd, bytes, sizeof bytes);
  if (got <= 0) {
    closed = true;
    return false;
  }
  take(bytes, static_cast<size_t>(got));
  return true;
}

bool ScriptedTerminal::wait_for(const std::function<bool()>& done, int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end || !pump(20)) return done();
  }
  return true;
}

bool ScriptedTerminal::on_screen(const std::string& text) const {
  for (int r = 1; r <= rows; ++r) {
    if (screen->row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

bool ScriptedTerminal::wait_screen(const std::string& text) {
  return wait_for([&] { return on_screen(text); });
}

bool ScriptedTerminal::wait_closed(int timeout_ms) {
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (!pump(20)) return true;
  }
  return false;
}
