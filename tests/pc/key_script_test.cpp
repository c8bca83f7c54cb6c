// The key script parser: tables of scripts in, events or errors out.
#include "pc/key_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Trace(const pc::KeyScript& s) {
  std::string out;
  for (int i = 0; i < s.count; ++i) {
    const pc::KeyEvent& e = s.events[i];
    char line[64];
    std::snprintf(line, sizeof line, "%llu %s%02X%s\n",
                  static_cast<unsigned long long>(e.at / pc::NsPerMs), e.extended ? "E0 " : "",
                  e.scan, e.down ? " down" : " up");
    out += line;
  }
  out += "end " + std::to_string(s.end / pc::NsPerMs) + "\n";
  return out;
}

TEST(KeyScript, ParsesTokensIntoTimedKeyEvents) {
  struct Case {
    const char* script;
    const char* trace;
  };
  const Case cases[] = {
      {"", "end 0\n"},
      {"500ms", "end 500\n"},
      {"Esc", "0 01 down\n40 01 up\nend 40\n"},
      {"  1000ms\tDown \n Up ",
       "1000 E0 50 down\n1040 E0 50 up\n1040 E0 48 down\n1080 E0 48 up\nend 1080\n"},
      {"Down:250ms 10ms PgDn",
       "0 E0 50 down\n250 E0 50 up\n260 E0 51 down\n300 E0 51 up\nend 300\n"},
      {"KP2 KP8 Home End PgUp",
       "0 50 down\n40 50 up\n40 48 down\n80 48 up\n80 E0 47 down\n"
       "120 E0 47 up\n120 E0 4F down\n160 E0 4F up\n160 E0 49 down\n"
       "200 E0 49 up\nend 200\n"},
      {"Shift:100ms a Z",
       "0 2A down\n100 2A up\n100 1E down\n140 1E up\n140 2C down\n180 2C up\nend 180\n"},
      {"esc down:0ms", "0 01 down\n40 01 up\n40 E0 50 down\n40 E0 50 up\nend 40\n"},
  };
  static pc::KeyScript script;
  for (const Case& c : cases) {
    char error[pc::KeyScriptErrorSize] = {};
    ASSERT_TRUE(pc::ParseKeyScript(c.script, &script, error, sizeof error))
        << c.script << ": " << error;
    EXPECT_EQ(Trace(script), c.trace) << c.script;
  }
}

TEST(KeyScript, RejectsBadTokensByName) {
  const char* bad[] = {"Foo",  "10s",          "Down:abc", "ms",  ":100ms", "Up:",
                       "-5ms", "100ms Escape", "Down:5",   "KP0", "1.5ms",  "999999999999ms"};
  static pc::KeyScript script;
  for (const char* s : bad) {
    char error[pc::KeyScriptErrorSize] = {};
    EXPECT_FALSE(pc::ParseKeyScript(s, &script, error, sizeof error)) << s;
    EXPECT_NE(std::string(error).find("bad key script token"), std::string::npos) << s;
  }
  char error[pc::KeyScriptErrorSize] = {};
  ASSERT_FALSE(pc::ParseKeyScript("Up Sideways Down", &script, error, sizeof error));
  EXPECT_NE(std::string(error).find("\"Sideways\""), std::string::npos) << error;
}

}  // namespace
