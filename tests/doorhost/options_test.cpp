// The command line: every option in both spellings, the defaults, and a clear message for
// every value that cannot be taken.

#include "doorhost/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool parse(std::vector<const char*> arguments, std::string& error) {
  arguments.insert(arguments.begin(), "doorhost");
  char message[512] = {};
  bool ok =
      options::parse(static_cast<int>(arguments.size()), arguments.data(), message, sizeof message);
  error = message;
  return ok;
}

TEST(DoorhostOptions, DefaultsAndEveryOption) {
  std::string error;
  ASSERT_TRUE(parse({"local"}, error)) << error;
  EXPECT_FALSE(options::given.help);
  EXPECT_STREQ(options::given.door, "");
  EXPECT_EQ(options::given.user_flags, 2u);
  EXPECT_EQ(options::given.delay_scale, 1.0);
  EXPECT_EQ(options::given.charset, options::Charset::automatic);

  ASSERT_TRUE(parse({"local", "--door", "d.pex", "--settings=s.ini", "--data-dir", "/tmp/w",
                     "--charset", "utf8", "--user-flags=0x6", "--delay-scale", "0.5"},
                    error))
      << error;
  EXPECT_STREQ(options::given.door, "d.pex");
  EXPECT_STREQ(options::given.settings, "s.ini");
  EXPECT_STREQ(options::given.data_dir, "/tmp/w");
  EXPECT_EQ(options::given.charset, options::Charset::utf8);
  EXPECT_EQ(options::given.user_flags, 6u);
  EXPECT_EQ(options::given.delay_scale, 0.5);

  ASSERT_TRUE(
      parse({"local", "--charset=cp437", "--user-flags", "4294967295", "--delay-scale=0"}, error));
  EXPECT_EQ(options::given.charset, options::Charset::cp437);
  EXPECT_EQ(options::given.user_flags, 4294967295u);
  EXPECT_EQ(options::given.delay_scale, 0.0);

  for (std::vector<const char*> help : {std::vector<const char*>{"--help"},
                                        {"-h"},
                                        {"local", "--help"},
                                        {"local", "--door", "x", "-h"}}) {
    ASSERT_TRUE(parse(help, error));
    EXPECT_TRUE(options::given.help);
  }
  EXPECT_NE(std::string(options::usage()).find("doorhost local"), std::string::npos);
}

TEST(DoorhostOptions, BadCommandLinesAreNamed) {
  struct Case {
    std::vector<const char*> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{}, "missing command"},
      {{"remote"}, "unknown command \"remote\""},
      {{"local", "--colour"}, "unknown option \"--colour\""},
      {{"local", "stray"}, "unexpected argument \"stray\""},
      {{"local", "--door"}, "--door needs a value"},
      {{"local", "--door="}, "--door needs a path"},
      {{"local", "--charset", "latin1"}, "--charset takes auto, cp437 or utf8, not \"latin1\""},
      {{"local", "--user-flags", "-1"}, "--user-flags needs a number"},
      {{"local", "--user-flags", "two"}, "--user-flags needs a number"},
      {{"local", "--user-flags", "4294967296"}, "--user-flags needs a number"},
      {{"local", "--user-flags", "2x"}, "--user-flags needs a number"},
      {{"local", "--user-flags", ""}, "--user-flags needs a number"},
      {{"local", "--user-flags", "0x"}, "--user-flags needs a number"},
      {{"local", "--delay-scale", "-1"}, "--delay-scale needs a number from 0 to 100"},
      {{"local", "--delay-scale", "fast"}, "--delay-scale needs a number"},
      {{"local", "--delay-scale", "nan"}, "--delay-scale needs a number"},
      {{"local", "--delay-scale", "1e9"}, "--delay-scale needs a number"},
      {{"local", "--delay-scale="}, "--delay-scale needs a number"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.arguments, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

TEST(DoorhostOptions, WebOptionsBelongToTheTelnetServer) {
  std::string error;
  ASSERT_TRUE(parse({"telnet", "--web", "8080", "--web-origin", "https://bbs.example.org",
                     "--web-origin=*", "--trust-proxy"},
                    error))
      << error;
  EXPECT_STREQ(options::given.web, "8080");
  ASSERT_EQ(options::given.web_origin_count, 2);
  EXPECT_STREQ(options::given.web_origins[0], "https://bbs.example.org");
  EXPECT_STREQ(options::given.web_origins[1], "*");
  EXPECT_TRUE(options::given.trust_proxy);
  ASSERT_TRUE(parse({"telnet"}, error));
  EXPECT_STREQ(options::given.web, "");
  EXPECT_FALSE(options::given.trust_proxy);
  EXPECT_NE(std::string(options::usage()).find("--web ADDR:PORT"), std::string::npos);

  struct Case {
    std::vector<const char*> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"local", "--web", "8080"}, "--web means nothing to doorhost local"},
      {{"telnet", "--web"}, "--web needs a value"},
      {{"telnet", "--web="}, "--web needs ADDR:PORT or PORT"},
      {{"telnet", "--trust-proxy"}, "--trust-proxy means nothing without --web"},
      {{"telnet", "--web-origin", "https://a.example"}, "--web-origin means nothing without --web"},
      {{"telnet", "--web", "80", "--trust-proxy=yes"}, "--trust-proxy takes no value"},
      {{"telnet", "--web",        "80", "--web-origin", "a", "--web-origin", "b", "--web-origin",
        "c",      "--web-origin", "d",  "--web-origin", "e", "--web-origin", "f", "--web-origin",
        "g",      "--web-origin", "h",  "--web-origin", "i"},
       "--web-origin: at most 8 origins"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse(c.arguments, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

}  // namespace
