// The key script parser and the table of key names with their set-1 scan codes.
#include "pc/key_script.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {

constexpr KeyName Keys[] = {
    {"Esc", 0x01, false},   {"Enter", 0x1C, false},  {"Space", 0x39, false}, {"Tab", 0x0F, false},
    {"Shift", 0x2A, false}, {"RShift", 0x36, false}, {"Ctrl", 0x1D, false},  {"Alt", 0x38, false},
    {"Up", 0x48, true},     {"Down", 0x50, true},    {"Left", 0x4B, true},   {"Right", 0x4D, true},
    {"PgUp", 0x49, true},   {"PgDn", 0x51, true},    {"Home", 0x47, true},   {"End", 0x4F, true},
    {"KP1", 0x4F, false},   {"KP2", 0x50, false},    {"KP3", 0x51, false},   {"KP4", 0x4B, false},
    {"KP5", 0x4C, false},   {"KP6", 0x4D, false},    {"KP7", 0x47, false},   {"KP8", 0x48, false},
    {"KP9", 0x49, false},
};
// Set-1 make codes of the letters A to Z.
constexpr uint8_t LetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
constexpr Ns LongestWait = 3600 * NsPerSecond;
constexpr int TokenShown = 40;  // bytes of a bad token that its message shows

bool SameName(const char* a, const char* b, int length) {
  if (static_cast<int>(std::strlen(a)) != length) return false;
  for (int i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads "NNNms" exactly; false for anything else.
bool ParseDuration(const char* text, int length, Ns* out) {
  if (length < 3 || text[length - 2] != 'm' || text[length - 1] != 's') return false;
  uint64_t ms = 0;
  for (int i = 0; i < length - 2; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    ms = ms * 10 + static_cast<uint64_t>(text[i] - '0');
    if (ms * NsPerMs > LongestWait) return false;
  }
  *out = ms * NsPerMs;
  return true;
}

// A token as a message shows it: printable ASCII as it is, a quote or backslash after a
// backslash, every other byte as \xNN, at most TokenShown bytes of it.
void ShowToken(const char* token, int length, char* out, int size) {
  int n = 0;
  auto put = [&](const char* text) {
    int room = size - n;
    if (room > 0) n += std::snprintf(out + n, static_cast<size_t>(room), "%s", text);
    if (n >= size) n = size - 1;
  };
  for (int i = 0; i < length && i < TokenShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    char piece[8];
    if (c == '"' || c == '\\')
      std::snprintf(piece, sizeof piece, "\\%c", c);
    else if (c >= 0x20 && c < 0x7F)
      std::snprintf(piece, sizeof piece, "%c", c);
    else
      std::snprintf(piece, sizeof piece, "\\x%02x", c);
    put(piece);
  }
  if (length > TokenShown) put("...");
}

bool Add(KeyScript* script, Ns at, const KeyName& key, bool down) {
  if (script->count == KeyScriptEventLimit) return false;
  script->events[script->count++] = KeyEvent{at, key.scan, key.extended, down};
  return true;
}

}  // namespace

bool FindKey(const char* name, int length, KeyName* key) {
  for (const KeyName& k : Keys) {
    if (SameName(k.name, name, length)) {
      *key = k;
      return true;
    }
  }
  if (length == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    int letter = std::toupper(static_cast<unsigned char>(name[0])) - 'A';
    *key = KeyName{"letter", LetterScan[letter], false};
    return true;
  }
  return false;
}

bool ParseKeyScript(const char* text, KeyScript* script, char* error, int error_size) {
  script->count = 0;
  script->end = 0;
  Ns at = 0;
  const char* p = text ? text : "";
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    const char* token = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    int length = static_cast<int>(p - token);
    const char* colon = static_cast<const char*>(std::memchr(token, ':', length));
    Ns duration = 0;
    KeyName key{};
    bool ok;
    if (colon) {
      int name_length = static_cast<int>(colon - token);
      ok = FindKey(token, name_length, &key) &&
           ParseDuration(colon + 1, length - name_length - 1, &duration);
    } else if (ParseDuration(token, length, &duration)) {
      at += duration;
      continue;
    } else {
      ok = FindKey(token, length, &key);
      duration = TapLength;
    }
    if (!ok) {
      char shown[TokenShown * 4 + 4];
      ShowToken(token, length, shown, sizeof shown);
      std::snprintf(error, error_size,
                    "bad key script token \"%s\" (want NNNms, a key name or Name:NNNms)", shown);
      return false;
    }
    if (!Add(script, at, key, true) || !Add(script, at + duration, key, false)) {
      std::snprintf(error, error_size, "key script too long (at most %d key events)",
                    KeyScriptEventLimit);
      return false;
    }
    at += duration;
  }
  script->end = at;
  return true;
}

}  // namespace pc
