// A key script as any text: the parser takes it or names the bad token; a taken script keeps
// to its limit, its events come in time order, every key goes down before it goes up, and the
// script ends no earlier than its last event.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/key_script.h"

using fuzz_check::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  static pc::KeyScript script;
  char error[pc::KeyScriptErrorSize];
  std::memset(error, 0, sizeof error);
  if (!pc::ParseKeyScript(text.c_str(), &script, error, sizeof error)) {
    require(error[0] != '\0' && strnlen(error, sizeof error) < sizeof error,
            "a refusal says why, within its buffer");
    return 0;
  }
  require(script.count >= 0 && script.count <= pc::KeyScriptEventLimit, "events within the limit");
  int held[256] = {};
  for (int i = 0; i < script.count; ++i) {
    const pc::KeyEvent& event = script.events[i];
    require(event.at >= 0, "no event before the start");
    if (i > 0) require(event.at >= script.events[i - 1].at, "events in time order");
    require(event.at <= script.end, "the script ends after its last event");
    int key = event.scan | (event.extended ? 0x80 : 0);
    held[key] += event.down ? 1 : -1;
    require(held[key] >= 0, "a key goes down before it goes up");
  }
  return 0;
}
