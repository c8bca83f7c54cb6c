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

TEST(DoorhostOptions, EachCommandTakesItsOwnOptionsAndDefaults) {
  std::string error;
  ASSERT_TRUE(parse({"telnet"}, error)) << error;
  EXPECT_EQ(options::given.command, options::Command::telnet);
  EXPECT_STREQ(options::given.listen, "");
  EXPECT_EQ(options::given.nodes, 32);
  EXPECT_EQ(options::given.nodes_per_address, 4);
  EXPECT_EQ(options::idle_timeout_s(), 300);
  EXPECT_EQ(options::charset(), options::Charset::automatic) << "each caller's terminal is asked";

  ASSERT_TRUE(parse({"telnet", "--listen", "[::1]:2424", "--nodes=5", "--idle-timeout", "0",
                     "--charset", "cp437", "--run-dir", "/tmp/r", "--delay-scale", "0"},
                    error))
      << error;
  EXPECT_STREQ(options::given.listen, "[::1]:2424");
  EXPECT_EQ(options::given.nodes, 5);
  EXPECT_EQ(options::idle_timeout_s(), 0);
  EXPECT_EQ(options::charset(), options::Charset::cp437);
  EXPECT_STREQ(options::given.run_dir, "/tmp/r");

  ASSERT_TRUE(parse({"telnet", "--nodes-per-address", "0", "--web", "8080", "--web-host",
                     "bbs.example.org", "--web-host=board.example.net"},
                    error))
      << error;
  EXPECT_EQ(options::given.nodes_per_address, 0) << "0 lifts the cap";
  ASSERT_EQ(options::given.web_host_count, 2);
  EXPECT_STREQ(options::given.web_hosts[1], "board.example.net");
  EXPECT_NE(std::string(options::usage()).find("--nodes-per-address N"), std::string::npos);
  EXPECT_EQ(options::given.ipv6_prefix, 64) << "an IPv6 caller's /64 is one address";
  EXPECT_EQ(options::given.nodes_per_net, 0) << "no cap per /24 unless asked";
  EXPECT_EQ(options::visit_limit_s(), 30 * 60);

  ASSERT_TRUE(parse(
      {"telnet", "--visit-limit", "1.5", "--nodes-per-net", "6", "--ipv6-prefix", "56"}, error))
      << error;
  EXPECT_EQ(options::visit_limit_s(), 90);
  EXPECT_EQ(options::given.nodes_per_net, 6);
  EXPECT_EQ(options::given.ipv6_prefix, 56);
  ASSERT_TRUE(parse({"telnet", "--visit-limit", "0"}, error)) << error;
  EXPECT_EQ(options::visit_limit_s(), -1) << "0 is no limit";
  EXPECT_NE(std::string(options::usage()).find("--web-host NAME"), std::string::npos);

  ASSERT_TRUE(parse({"local"}, error));
  EXPECT_EQ(options::idle_timeout_s(), 0) << "the sysop at his own terminal is never timed out";
  EXPECT_EQ(options::charset(), options::Charset::automatic) << "the locale decides";

  ASSERT_TRUE(parse({"door32", "/bbs/node3/DOOR32.SYS", "-N", "3"}, error)) << error;
  EXPECT_STREQ(options::given.target, "/bbs/node3/DOOR32.SYS");
  EXPECT_EQ(options::given.node, 3);
  ASSERT_TRUE(parse({"door32", "-D", "/bbs/node4", "--data-dir", "/w"}, error)) << error;
  EXPECT_STREQ(options::given.target, "/bbs/node4");
  EXPECT_EQ(options::given.node, -1);

  // The door flags as BBS command lines often write them, with the value joined on.
  ASSERT_TRUE(parse({"door32", "-D/bbs/node5/", "-N5"}, error)) << error;
  EXPECT_STREQ(options::given.target, "/bbs/node5/");
  EXPECT_EQ(options::given.node, 5);
  ASSERT_TRUE(parse({"stdio", "-N12"}, error)) << error;
  EXPECT_EQ(options::given.node, 12);

  ASSERT_TRUE(parse({"connect", "127.0.0.1:5000", "-N=2"}, error)) << error;
  EXPECT_STREQ(options::given.target, "127.0.0.1:5000");
  EXPECT_EQ(options::given.node, 2);
  ASSERT_TRUE(parse({"stdio", "--charset", "utf8"}, error)) << error;
  EXPECT_EQ(options::charset(), options::Charset::utf8);
  ASSERT_TRUE(parse({"who", "--run-dir", "/tmp/r"}, error)) << error;
  EXPECT_EQ(options::given.command, options::Command::who);
  // The InterBBS link on every visit and on the import, with the data directory it merges into.
  for (const char* command : {"local", "stdio", "telnet", "connect", "door32"}) {
    std::vector<const char*> arguments = {command, "--interbbs=/etc/zvkline/interbbs.ini"};
    if (std::string(command) == "connect") arguments.push_back("127.0.0.1:5000");
    if (std::string(command) == "door32") arguments.push_back("/bbs/node1");
    ASSERT_TRUE(parse(arguments, error)) << command << ": " << error;
    EXPECT_STREQ(options::given.interbbs, "/etc/zvkline/interbbs.ini") << command;
  }
  ASSERT_TRUE(parse(
      {"interbbs", "import", "--interbbs", "/l.ini", "--data-dir", "/w", "--settings", "/s.ini"},
      error))
      << error;
  EXPECT_EQ(options::given.command, options::Command::interbbs);
  EXPECT_STREQ(options::given.interbbs, "/l.ini");
  EXPECT_STREQ(options::given.data_dir, "/w");
  EXPECT_STREQ(options::given.settings, "/s.ini");
  // The sender of queued posts, as a visit starts it: the link and the log.
  ASSERT_TRUE(parse({"interbbs", "send", "--interbbs", "/l.ini", "--log", "/var/log/d.log"}, error))
      << error;
  EXPECT_STREQ(options::given.target, "send");
  EXPECT_STREQ(options::given.log, "/var/log/d.log");
  for (const char* word : {"doorhost telnet", "doorhost door32", "doorhost connect",
                           "doorhost stdio", "doorhost who", "--listen ADDR:PORT",
                           "doorhost interbbs import", "doorhost interbbs send", "--interbbs FILE"})
    EXPECT_NE(std::string(options::usage()).find(word), std::string::npos) << word;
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
      {{"local", "--listen", "x:1"}, "--listen means nothing to doorhost local"},
      {{"stdio", "--nodes", "4"}, "--nodes means nothing to doorhost stdio"},
      {{"who", "--door", "x"}, "--door means nothing to doorhost who"},
      {{"telnet", "-N", "1"}, "-N means nothing to doorhost telnet"},
      {{"telnet", "-N1"}, "-N means nothing to doorhost telnet"},
      {{"stdio", "-Nx"}, "-N needs a whole number from 0 to 65535, not \"x\""},
      {{"stdio", "-D/x"}, "-D means nothing to doorhost stdio"},
      {{"stdio", "-Q3"}, "unknown option \"-Q3\""},
      {{"telnet", "--nodes", "0"}, "--nodes needs a whole number from 1 to 1024"},
      {{"telnet", "--nodes", "2000"}, "--nodes needs a whole number from 1 to 1024"},
      {{"telnet", "--nodes", "many"}, "--nodes needs a whole number"},
      {{"telnet", "--idle-timeout", "-5"}, "--idle-timeout needs a whole number from 0"},
      {{"telnet", "--listen="}, "--listen needs ADDR:PORT"},
      {{"telnet", "--nodes-per-address", "-1"}, "--nodes-per-address needs a whole number from 0"},
      {{"telnet", "--nodes-per-address", "few"}, "--nodes-per-address needs a whole number"},
      {{"stdio", "--nodes-per-address", "2"},
       "--nodes-per-address means nothing to doorhost stdio"},
      {{"telnet", "--visit-limit", "-1"}, "--visit-limit needs minutes from 0 to 1440"},
      {{"telnet", "--visit-limit", "1e9"}, "--visit-limit needs minutes from 0 to 1440"},
      {{"telnet", "--visit-limit", "soon"}, "--visit-limit needs minutes"},
      {{"door32", "x", "--visit-limit", "5"}, "--visit-limit means nothing to doorhost door32"},
      {{"telnet", "--ipv6-prefix", "0"}, "--ipv6-prefix needs a whole number from 1 to 128"},
      {{"telnet", "--ipv6-prefix", "129"}, "--ipv6-prefix needs a whole number from 1 to 128"},
      {{"telnet", "--nodes-per-net", "-2"}, "--nodes-per-net needs a whole number from 0"},
      {{"telnet", "--web-host", "x"}, "--web-host means nothing without --web"},
      {{"telnet", "--web", "80", "--web-host", "http://x"}, "--web-host takes a host name"},
      {{"telnet", "--web", "80", "--web-host", "x:80"}, "--web-host takes a host name"},
      {{"door32"}, "doorhost door32 needs the drop file"},
      {{"door32", "a", "b"}, "unexpected argument \"b\""},
      {{"door32", "a", "-D", "b"}, "the drop file is given twice"},
      {{"door32", "a", "-N", "x"}, "-N needs a whole number from 0 to 65535"},
      {{"connect"}, "doorhost connect needs HOST:PORT"},
      {{"stdio", "extra"}, "unexpected argument \"extra\""},
      {{"who", "--interbbs", "/l.ini"}, "--interbbs means nothing to doorhost who"},
      {{"stdio", "--interbbs"}, "--interbbs needs a value"},
      {{"stdio", "--interbbs="}, "--interbbs needs a path"},
      {{"interbbs"}, "doorhost interbbs needs a command: interbbs import or interbbs send"},
      {{"interbbs", "send"}, "doorhost interbbs send needs the link: --interbbs FILE"},
      {{"interbbs", "send", "--interbbs", "/l.ini", "--data-dir", "/w"},
       "interbbs send takes no --data-dir: the queue lies beside the area"},
      {{"interbbs", "import", "--interbbs", "/l.ini", "--log", "/x.log"},
       "--log goes with interbbs send, not interbbs import"},
      {{"interbbs", "import"}, "needs the link: --interbbs FILE"},
      {{"interbbs", "import", "import", "--interbbs", "/l.ini"}, "unexpected argument \"import\""},
      {{"interbbs", "import", "--interbbs", "/l.ini", "--nodes", "3"},
       "--nodes means nothing to doorhost interbbs"},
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

namespace {

TEST(DoorhostOptions, SshOptionsBelongToTheTelnetServerAndItsCheck) {
  std::string error;
  ASSERT_TRUE(parse(
      {"telnet", "--ssh", "2222", "--ssh-key", "/etc/zvkline/ed25519", "--ssh-key=/k2"}, error))
      << error;
  EXPECT_STREQ(options::given.ssh, "2222");
  ASSERT_EQ(options::given.ssh_key_count, 2);
  EXPECT_STREQ(options::given.ssh_keys[1], "/k2");
  ASSERT_TRUE(parse({"check", "--ssh-key", "/k"}, error)) << "check reads the key too: " << error;
  ASSERT_TRUE(parse({"telnet"}, error));
  EXPECT_STREQ(options::given.ssh, "") << "no SSH listener unless asked for";
  EXPECT_NE(std::string(options::usage()).find("--ssh ADDR:PORT"), std::string::npos);

  struct Case {
    std::vector<const char*> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"local", "--ssh", "2222"}, "--ssh means nothing to doorhost local"},
      {{"telnet", "--ssh="}, "--ssh needs ADDR:PORT or PORT"},
      {{"telnet", "--ssh-key", "/k"}, "--ssh-key means nothing without --ssh"},
      {{"who", "--ssh-key", "/k"}, "--ssh-key means nothing to doorhost who"},
      {{"telnet", "--ssh", "22", "--ssh-key", "a", "--ssh-key", "b", "--ssh-key", "c", "--ssh-key",
        "d", "--ssh-key", "e"},
       "--ssh-key: at most 4 keys"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse(c.arguments, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

TEST(DoorhostOptions, TheBbsOptionsNameTheCallerTheLogAndTheSocket) {
  std::string error;
  ASSERT_TRUE(parse({"dropfile", "/bbs/node2/DOOR.SYS", "--user", "Jane\x1b[2J Caller", "--peer",
                     "10.0.0.5:4000", "--log", "/var/log/zvk.log", "--socket=raw", "-N2"},
                    error))
      << error;
  EXPECT_EQ(options::given.command, options::Command::dropfile);
  EXPECT_STREQ(options::given.target, "/bbs/node2/DOOR.SYS");
  EXPECT_STREQ(options::given.user, "Jane[2J Caller") << "control characters dropped";
  EXPECT_STREQ(options::given.peer, "10.0.0.5:4000");
  EXPECT_STREQ(options::given.log, "/var/log/zvk.log");
  EXPECT_EQ(options::given.socket, options::Socket::raw);
  EXPECT_EQ(options::given.node, 2);

  ASSERT_TRUE(parse({"door32", "-D", "/bbs/n"}, error)) << error;
  EXPECT_EQ(options::given.socket, options::Socket::telnet) << "DOOR32.SYS means telnet";
  EXPECT_STREQ(options::given.log, "");
  std::string long_name = "--user=" + std::string(60, 'u');
  ASSERT_TRUE(parse({"connect", "localhost:9", long_name.c_str()}, error)) << error;
  EXPECT_EQ(std::string(options::given.user).size(), options::name_limit - 1) << "cut, not refused";
  // A UTF-8 name is cut before a character that does not fit whole; code page 437 bytes are
  // single characters and are cut anywhere.
  struct Cut {
    std::string name;
    std::string kept;
  };
  const Cut cuts[] = {
      {std::string(39, 'a') + "\xc3\xa9", std::string(39, 'a')},
      {std::string(38, 'a') + "\xe2\x94\x80", std::string(38, 'a')},
      {std::string(38, 'a') + "\xc3\xa9", std::string(38, 'a') + "\xc3\xa9"},
      {std::string(39, 'a') + "\x82\x82", std::string(39, 'a') + "\x82"},
  };
  for (const Cut& cut : cuts) {
    std::string option = "--user=" + cut.name;
    ASSERT_TRUE(parse({"stdio", option.c_str()}, error)) << error;
    EXPECT_EQ(std::string(options::given.user), cut.kept) << cut.name;
  }
  for (const char* mode : {"local", "stdio", "telnet"}) {
    ASSERT_TRUE(parse({mode, "--log", "syslog"}, error)) << mode << ": " << error;
    EXPECT_STREQ(options::given.log, "syslog");
  }
  for (const char* word : {"doorhost dropfile", "--socket telnet|raw", "--log FILE|syslog",
                           "--user NAME", "--peer ADDR"})
    EXPECT_NE(std::string(options::usage()).find(word), std::string::npos) << word;

  struct Case {
    std::vector<const char*> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"dropfile"}, "doorhost dropfile needs the drop file: dropfile FILE or -D FILE"},
      {{"door32", "f", "--socket", "ssh"},
       "--socket takes telnet (the socket carries telnet) or raw"},
      {{"stdio", "--socket", "raw"}, "--socket means nothing to doorhost stdio"},
      {{"telnet", "--user", "x"}, "--user means nothing to doorhost telnet"},
      {{"telnet", "--peer", "x"}, "--peer means nothing to doorhost telnet"},
      {{"stdio", "--log="}, "--log needs a file or syslog"},
      {{"who", "--log", "x"}, "--log means nothing to doorhost who"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse(c.arguments, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
  }
}

}  // namespace
