// Option parsing: each option takes its value as the next argument or after "=" (the door flags
// -N and -D also joined on, as in -N3), every value is checked, each option is taken only by the
// commands it means something to, and the first thing that is wrong is named in the message.

#include "doorhost/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace options {

Options given;

namespace {

constexpr const char* usage_text =
    "usage: doorhost local   [door options]\n"
    "       doorhost stdio   [-N NODE] [visit options] [door options]\n"
    "       doorhost door32  FILE|-D FILE [-N NODE] [--socket telnet|raw] [visit options]\n"
    "                        [door options]\n"
    "       doorhost dropfile FILE|-D FILE [-N NODE] [--socket telnet|raw] [visit options]\n"
    "                        [door options]\n"
    "       doorhost connect HOST:PORT [-N NODE] [visit options] [door options]\n"
    "       doorhost telnet  [--listen ADDR:PORT] [--nodes N] [--nodes-per-address N]\n"
    "                        [web options] [ssh options] [visit options]\n"
    "                        [door options]\n"
    "       doorhost who     [--run-dir DIR]\n"
    "       doorhost check   [--settings FILE] [--data-dir DIR] [--door FILE] [--interbbs FILE]\n"
    "                        [--ssh-key FILE]\n"
    "       doorhost wall    list|history [N] [--data-dir DIR] [--interbbs FILE]\n"
    "       doorhost wall    add TEXT [--data-dir DIR] [--settings FILE]\n"
    "       doorhost wall    delete N|clear [--data-dir DIR] (see doorhost wall --help)\n"
    "       doorhost interbbs import --interbbs FILE [--data-dir DIR] [--settings FILE]\n"
    "       doorhost interbbs send --interbbs FILE [--log FILE|syslog]\n"
    "       doorhost --help | --version\n"
    "\n"
    "local runs one visit on this terminal; stdio one on standard input and output, as a BBS\n"
    "runs a native door; door32 one for the caller that a DOOR32.SYS drop file names (local, or\n"
    "the telnet socket a BBS hands over); dropfile the same for DOOR32.SYS, DOOR.SYS or\n"
    "DORINFOn.DEF, told by name and content; connect one on a loopback port that a BBS opened\n"
    "for the door; telnet serves callers on a port, one node process per caller, and with --web\n"
    "and --ssh browsers and SSH callers too, through the same nodes; who lists the nodes\n"
    "online; check reads every file a visit would read and names each problem (exit 1\n"
    "when there is any); wall is the sysop's tool for the wall's lines; interbbs import merges\n"
    "what other boards posted into the wall and prints what it merged (for a tosser's hook or a\n"
    "timer); interbbs send writes this board's queued posts out (visits start it themselves).\n"
    "\n"
    "door options:\n"
    "  --door FILE          the door plug-in (default: ZVK!LINE.PEX beside doorhost)\n"
    "  --settings FILE      the door's settings (default: etc/zvkline.ini)\n"
    "  --data-dir DIR       where the wall file lives, created when missing\n"
    "                       (default: $XDG_DATA_HOME/zvkline or ~/.local/share/zvkline)\n"
    "  --charset C          auto (default), cp437 (bytes unchanged) or utf8; auto asks the\n"
    "                       caller's terminal how it shows a UTF-8 character and falls back\n"
    "                       on the terminal type; local's auto follows the locale\n"
    "  --user-flags N       the caller's user flags (default 2; the door needs bit value 2)\n"
    "  --delay-scale F      multiplies every pause of the door, 0 to 100 (default 1)\n"
    "  --interbbs FILE      share the wall with other boards through an FTN echo area: FILE\n"
    "                       is the link (see etc/interbbs.ini); each visit merges new posts\n"
    "                       first and queues a post of the line it stores; telnet also\n"
    "                       watches the area\n"
    "  --log FILE|syslog    also write the log lines (failures, visits) to FILE, appended\n"
    "                       (telnet reopens it on SIGHUP), or to syslog\n"
    "visit options:\n"
    "  --idle-timeout S     end a visit after S seconds without a key, 0 for never\n"
    "                       (default 300; local: never)\n"
    "  --run-dir DIR        where the node status files live (default:\n"
    "                       $XDG_RUNTIME_DIR/zvkline or /tmp/zvkline-UID)\n"
    "  -N NODE              the node number (door32: default from the drop file); -N and -D\n"
    "                       also take their value joined on, as in -N3\n"
    "  --user NAME          the caller's name for doorhost who and the log (a drop file's\n"
    "                       name wins; not telnet)\n"
    "  --peer ADDR          the caller's address for doorhost who and the log (not telnet)\n"
    "  --socket telnet|raw  what the socket of a DOOR32.SYS carries: telnet (default; IAC\n"
    "                       escaped and taken out) or raw bytes, as from a socket bridge\n"
    "telnet options:\n"
    "  --listen ADDR:PORT   where to listen (default 127.0.0.1:2323; [::1]:2323 for IPv6)\n"
    "  --nodes N            callers served at once, 1 to 1024 (default 32)\n"
    "  --nodes-per-address N  nodes one address may hold at once, telnet, web and SSH\n"
    "                       (default 4; 0: no cap, and no limit on reconnects a minute)\n"
    "  --ipv6-prefix BITS   how much of an IPv6 address counts as one address for that\n"
    "                       share, 1 to 128 (default 64: one host's whole /64)\n"
    "  --nodes-per-net N    nodes one IPv4 /24 may hold at once (default 0: no cap)\n"
    "  --visit-limit MIN    the longest visit of a node in minutes, fractions allowed; the\n"
    "                       caller is told before the end (default 30; 0: no limit)\n"
    "web options (telnet):\n"
    "  --web ADDR:PORT      also serve browsers: the terminal page at /, a node per WebSocket\n"
    "                       at /node, the wall at /wall and /wall.json (PORT alone: 127.0.0.1)\n"
    "  --web-origin ORIGIN  a web site whose pages may open nodes too, as scheme://host[:port];\n"
    "                       * for any (may be given up to 8 times)\n"
    "  --trust-proxy        take callers' addresses from X-Forwarded-For (behind a reverse\n"
    "                       proxy only)\n"
    "  --web-host NAME      a host name browsers reach this board by, when pages are served\n"
    "                       under a name that is not the listener's address (up to 8 times)\n"
    "ssh options (telnet):\n"
    "  --ssh ADDR:PORT      also serve SSH callers, any login name with no password or any\n"
    "                       (PORT alone: 127.0.0.1); ssh -p PORT NAME@HOST reaches the door\n"
    "  --ssh-key FILE       a host key of your own (OpenSSH or PEM, no passphrase, mode 0600;\n"
    "                       up to 4, one of each type); default: an Ed25519 and an RSA key\n"
    "                       made in the data directory at the first start (check prints them)\n";

// Which commands take an option.
constexpr unsigned bit(Command command) {
  return 1u << static_cast<unsigned>(command);
}
constexpr unsigned visits = bit(Command::local) | bit(Command::stdio) | bit(Command::door32) |
                            bit(Command::dropfile) | bit(Command::connect) | bit(Command::telnet);
constexpr unsigned remote_visits = visits & ~bit(Command::local);
constexpr unsigned linked = visits | bit(Command::interbbs);
constexpr unsigned single_visits =
    bit(Command::stdio) | bit(Command::door32) | bit(Command::dropfile) | bit(Command::connect);
constexpr unsigned drop_file_visits = bit(Command::door32) | bit(Command::dropfile);
constexpr unsigned door_files = visits | bit(Command::check);

// How an option's value is read. Most go where their row of the table says: a text, one of a
// list of texts, or a whole number in a range; the rest are read by a routine of their own.
enum class Kind {
  text,
  texts,
  host,
  drop_file,
  whole,
  charset,
  flags,
  scale,
  minutes,
  flag,
  name,
  socket
};

struct Known {
  const char* name;
  Kind kind;
  unsigned commands;
  char* text = nullptr;  // text, texts, host, name: where the value goes, `size` bytes (each)
  size_t size = 0;
  const char* needs = "";  // text: what an empty value lacks; texts, host: what a list holds
  int* count = nullptr;    // texts, host: how many the list holds, at most `high`
  int* number = nullptr;   // whole: where the number goes, from `low` to `high`
  int low = 0;
  int high = 0;
};

constexpr Known known_options[] = {
    {.name = "--door",
     .kind = Kind::text,
     .commands = door_files,
     .text = given.door,
     .size = path_limit,
     .needs = "a path"},
    {.name = "--settings",
     .kind = Kind::text,
     .commands = linked | bit(Command::check),
     .text = given.settings,
     .size = path_limit,
     .needs = "a path"},
    {.name = "--data-dir",
     .kind = Kind::text,
     .commands = linked | bit(Command::check),
     .text = given.data_dir,
     .size = path_limit,
     .needs = "a path"},
    {.name = "--interbbs",
     .kind = Kind::text,
     .commands = linked | bit(Command::check),
     .text = given.interbbs,
     .size = path_limit,
     .needs = "a path"},
    {.name = "--charset", .kind = Kind::charset, .commands = visits},
    {.name = "--user-flags", .kind = Kind::flags, .commands = visits},
    {.name = "--delay-scale", .kind = Kind::scale, .commands = visits},
    {.name = "--idle-timeout",
     .kind = Kind::whole,
     .commands = visits,
     .number = &given.idle_timeout_s,
     .low = 0,
     .high = idle_timeout_limit},
    {.name = "--run-dir",
     .kind = Kind::text,
     .commands = remote_visits | bit(Command::who),
     .text = given.run_dir,
     .size = path_limit,
     .needs = "a path"},
    {.name = "-N",
     .kind = Kind::whole,
     .commands = single_visits,
     .number = &given.node,
     .low = 0,
     .high = node_number_limit},
    {.name = "-D", .kind = Kind::drop_file, .commands = drop_file_visits},
    {.name = "--log",
     .kind = Kind::text,
     .commands = visits | bit(Command::interbbs),
     .text = given.log,
     .size = path_limit,
     .needs = "a file or syslog"},
    {.name = "--user",
     .kind = Kind::name,
     .commands = single_visits | bit(Command::local),
     .text = given.user,
     .size = sizeof given.user},
    {.name = "--peer",
     .kind = Kind::name,
     .commands = single_visits | bit(Command::local),
     .text = given.peer,
     .size = sizeof given.peer},
    {.name = "--socket", .kind = Kind::socket, .commands = drop_file_visits},
    {.name = "--listen",
     .kind = Kind::text,
     .commands = bit(Command::telnet),
     .text = given.listen,
     .size = address_limit,
     .needs = "ADDR:PORT"},
    {.name = "--nodes",
     .kind = Kind::whole,
     .commands = bit(Command::telnet),
     .number = &given.nodes,
     .low = 1,
     .high = nodes_limit},
    {.name = "--nodes-per-address",
     .kind = Kind::whole,
     .commands = bit(Command::telnet),
     .number = &given.nodes_per_address,
     .low = 0,
     .high = nodes_limit},
    {.name = "--nodes-per-net",
     .kind = Kind::whole,
     .commands = bit(Command::telnet),
     .number = &given.nodes_per_net,
     .low = 0,
     .high = nodes_limit},
    {.name = "--ipv6-prefix",
     .kind = Kind::whole,
     .commands = bit(Command::telnet),
     .number = &given.ipv6_prefix,
     .low = 1,
     .high = 128},
    {.name = "--visit-limit", .kind = Kind::minutes, .commands = bit(Command::telnet)},
    {.name = "--web",
     .kind = Kind::text,
     .commands = bit(Command::telnet),
     .text = given.web,
     .size = address_limit,
     .needs = "ADDR:PORT or PORT"},
    {.name = "--web-origin",
     .kind = Kind::texts,
     .commands = bit(Command::telnet),
     .text = given.web_origins[0],
     .size = address_limit,
     .needs = "origins",
     .count = &given.web_origin_count,
     .high = web_origin_limit},
    {.name = "--trust-proxy", .kind = Kind::flag, .commands = bit(Command::telnet)},
    {.name = "--web-host",
     .kind = Kind::host,
     .commands = bit(Command::telnet),
     .text = given.web_hosts[0],
     .size = address_limit,
     .needs = "names",
     .count = &given.web_host_count,
     .high = web_host_limit},
    {.name = "--ssh",
     .kind = Kind::text,
     .commands = bit(Command::telnet),
     .text = given.ssh,
     .size = address_limit,
     .needs = "ADDR:PORT or PORT"},
    {.name = "--ssh-key",
     .kind = Kind::texts,
     .commands = bit(Command::telnet) | bit(Command::check),
     .text = given.ssh_keys[0],
     .size = path_limit,
     .needs = "keys",
     .count = &given.ssh_key_count,
     .high = ssh_key_limit},
};

struct CommandName {
  const char* name;
  Command command;
};

constexpr CommandName command_names[] = {
    {"local", Command::local},       {"stdio", Command::stdio},       {"door32", Command::door32},
    {"dropfile", Command::dropfile}, {"connect", Command::connect},   {"telnet", Command::telnet},
    {"who", Command::who},           {"interbbs", Command::interbbs}, {"check", Command::check},
};

const char* command_name(Command command) {
  for (const CommandName& c : command_names) {
    if (c.command == command) return c.name;
  }
  return "";
}

bool copy_text(const char* name, const char* needs, const char* value, char* out, size_t limit,
               char* error, size_t error_size) {
  size_t length = std::strlen(value);
  if (length == 0) {
    std::snprintf(error, error_size, "%s needs %s", name, needs);
    return false;
  }
  if (length >= limit) {
    std::snprintf(error, error_size, "%s: the value is too long", name);
    return false;
  }
  std::memcpy(out, value, length + 1);
  return true;
}

bool take_flags(const char* value, char* error, size_t error_size) {
  char* end = nullptr;
  errno = 0;
  bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
  const char* digits = hex ? value + 2 : value;
  bool digit_first =
      (*digits >= '0' && *digits <= '9') ||
      (hex && ((*digits >= 'a' && *digits <= 'f') || (*digits >= 'A' && *digits <= 'F')));
  unsigned long long flags = digit_first ? std::strtoull(digits, &end, hex ? 16 : 10) : 0;
  if (end == nullptr || *end != '\0' || errno != 0 || flags > UINT32_MAX) {
    std::snprintf(error, error_size,
                  "--user-flags needs a number from 0 to 4294967295 (or 0x hex), not \"%s\"",
                  value);
    return false;
  }
  given.user_flags = static_cast<uint32_t>(flags);
  return true;
}

bool take_scale(const char* value, char* error, size_t error_size) {
  char* end = nullptr;
  double scale = value[0] != '\0' ? std::strtod(value, &end) : -1.0;
  if (end == nullptr || *end != '\0' || !std::isfinite(scale) || scale < 0.0 ||
      scale > delay_scale_limit) {
    std::snprintf(error, error_size, "--delay-scale needs a number from 0 to %g, not \"%s\"",
                  delay_scale_limit, value);
    return false;
  }
  given.delay_scale = scale;
  return true;
}

bool take_minutes(const char* value, char* error, size_t error_size) {
  char* end = nullptr;
  double minutes = value[0] >= '0' && value[0] <= '9' ? std::strtod(value, &end) : -1.0;
  if (end == nullptr || *end != '\0' || !std::isfinite(minutes) || minutes < 0.0 ||
      minutes > visit_limit_limit_min) {
    std::snprintf(error, error_size,
                  "--visit-limit needs minutes from 0 to %g (0: no limit), not \"%s\"",
                  visit_limit_limit_min, value);
    return false;
  }
  given.visit_limit_min = minutes;
  return true;
}

bool take_whole(const char* name, const char* value, int low, int high, int& out, char* error,
                size_t error_size) {
  char* end = nullptr;
  errno = 0;
  long number = value[0] >= '0' && value[0] <= '9' ? std::strtol(value, &end, 10) : -1;
  if (end == nullptr || *end != '\0' || errno != 0 || number < low || number > high) {
    std::snprintf(error, error_size, "%s needs a whole number from %d to %d, not \"%s\"", name, low,
                  high, value);
    return false;
  }
  out = static_cast<int>(number);
  return true;
}

bool take_charset(const char* value, char* error, size_t error_size) {
  if (std::strcmp(value, "auto") == 0) {
    given.charset = Charset::automatic;
  } else if (std::strcmp(value, "cp437") == 0) {
    given.charset = Charset::cp437;
  } else if (std::strcmp(value, "utf8") == 0) {
    given.charset = Charset::utf8;
  } else {
    std::snprintf(error, error_size, "--charset takes auto, cp437 or utf8, not \"%s\"", value);
    return false;
  }
  given.charset_given = true;
  return true;
}

// Whether the bytes are well-formed UTF-8 (a BBS passes names in UTF-8 or in code page 437).
bool looks_like_utf8(const char* text) {
  for (const auto* at = reinterpret_cast<const unsigned char*>(text); *at != '\0';) {
    int follow = *at < 0x80                  ? 0
                 : *at >= 0xc2 && *at < 0xe0 ? 1
                 : *at >= 0xe0 && *at < 0xf0 ? 2
                 : *at >= 0xf0 && *at < 0xf5 ? 3
                                             : -1;
    if (follow < 0) return false;
    for (int i = 1; i <= follow; ++i) {
      if ((at[i] & 0xc0) != 0x80) return false;
    }
    at += follow + 1;
  }
  return true;
}

}  // namespace

void take_name(const char* value, char* out, size_t limit) {
  size_t length = 0;
  for (const char* at = value; *at != '\0' && length + 1 < limit; ++at) {
    auto c = static_cast<unsigned char>(*at);
    if (c >= 0x20 && c != 0x7f) out[length++] = static_cast<char>(c);
  }
  out[length] = '\0';
  if (!looks_like_utf8(value) || looks_like_utf8(out)) return;
  // The cut fell inside a character: it goes whole, from its first byte.
  while (length > 0 && (static_cast<unsigned char>(out[length - 1]) & 0xc0) == 0x80) --length;
  if (length > 0) --length;
  out[length] = '\0';
}

namespace {

bool take_socket(const char* value, char* error, size_t error_size) {
  if (std::strcmp(value, "telnet") == 0) {
    given.socket = Socket::telnet;
  } else if (std::strcmp(value, "raw") == 0) {
    given.socket = Socket::raw;
  } else {
    std::snprintf(error, error_size,
                  "--socket takes telnet (the socket carries telnet) or raw (plain bytes, as "
                  "from a socket bridge), not \"%s\"",
                  value);
    return false;
  }
  return true;
}

bool take_option(const Known& option, const char* value, char* error, size_t error_size) {
  const char* name = option.name;
  switch (option.kind) {
    case Kind::text:
      return copy_text(name, option.needs, value, option.text, option.size, error, error_size);
    case Kind::host:
      if (value[0] == '\0' || std::strpbrk(value, "/:@ ") != nullptr) {
        std::snprintf(error, error_size,
                      "--web-host takes a host name such as bbs.example.org, not \"%s\"", value);
        return false;
      }
      [[fallthrough]];
    case Kind::texts:
      if (*option.count == option.high) {
        std::snprintf(error, error_size, "%s: at most %d %s", name, option.high, option.needs);
        return false;
      }
      return copy_text(name, "a value", value, option.text + option.size * (*option.count)++,
                       option.size, error, error_size);
    case Kind::drop_file:
      if (given.target[0] != '\0') {
        std::snprintf(error, error_size, "the drop file is given twice");
        return false;
      }
      return copy_text(name, "a path", value, given.target, path_limit, error, error_size);
    case Kind::whole:
      return take_whole(name, value, option.low, option.high, *option.number, error, error_size);
    case Kind::charset:
      return take_charset(value, error, error_size);
    case Kind::flags:
      return take_flags(value, error, error_size);
    case Kind::scale:
      return take_scale(value, error, error_size);
    case Kind::minutes:
      return take_minutes(value, error, error_size);
    case Kind::flag:
      given.trust_proxy = true;
      return true;
    case Kind::name:
      take_name(value, option.text, option.size);
      return true;
    case Kind::socket:
      return take_socket(value, error, error_size);
  }
  return false;
}

const Known* find_option(const char* name) {
  for (const Known& option : known_options) {
    if (std::strcmp(name, option.name) == 0) return &option;
  }
  return nullptr;
}

bool is_help(const char* argument) {
  return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// A word that is not an option: the drop file of door32, the address of connect.
bool take_positional(const char* argument, char* error, size_t error_size) {
  if (given.command == Command::interbbs && given.target[0] == '\0' &&
      (std::strcmp(argument, "import") == 0 || std::strcmp(argument, "send") == 0)) {
    std::snprintf(given.target, sizeof given.target, "%s", argument);
    return true;
  }
  bool wanted = (given.command == Command::door32 || given.command == Command::dropfile ||
                 given.command == Command::connect) &&
                given.target[0] == '\0' && argument[0] != '-';
  if (!wanted) {
    std::snprintf(error, error_size,
                  argument[0] == '-' ? "unknown option \"%s\" (see doorhost --help)"
                                     : "unexpected argument \"%s\" (see doorhost --help)",
                  argument);
    return false;
  }
  return copy_text(given.command == Command::connect ? "HOST:PORT" : "the drop file", "a value",
                   argument, given.target, path_limit, error, error_size);
}

}  // namespace

void reset() {
  given = Options{};
}

const char* usage() {
  return usage_text;
}

Charset charset() {
  return given.charset;
}

int visit_limit_s() {
  if (!(given.visit_limit_min > 0)) return -1;
  double seconds = given.visit_limit_min * 60.0;
  return seconds < 1.0 ? 1 : static_cast<int>(seconds + 0.5);
}

int idle_timeout_s() {
  if (given.idle_timeout_s >= 0) return given.idle_timeout_s;
  return given.command == Command::local ? 0 : default_idle_timeout_s;
}

bool parse(int argc, const char* const* argv, char* error, size_t error_size) {
  reset();
  if (argc < 2) {
    std::snprintf(error, error_size, "missing command: doorhost local (see doorhost --help)");
    return false;
  }
  if (is_help(argv[1])) {
    given.help = true;
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    given.version = true;
    return true;
  }
  for (const CommandName& c : command_names) {
    if (std::strcmp(argv[1], c.name) == 0) given.command = c.command;
  }
  if (given.command == Command::none) {
    std::snprintf(error, error_size, "unknown command \"%s\" (see doorhost --help)", argv[1]);
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    const char* argument = argv[i];
    if (is_help(argument)) {
      given.help = true;
      return true;
    }
    if (std::strcmp(argument, "--version") == 0) {
      given.version = true;
      return true;
    }
    char name[32];
    const char* equals = std::strchr(argument, '=');
    size_t name_length =
        equals != nullptr ? static_cast<size_t>(equals - argument) : std::strlen(argument);
    if (name_length >= sizeof name) name_length = sizeof name - 1;
    std::memcpy(name, argument, name_length);
    name[name_length] = '\0';
    const Known* option = find_option(name);
    const char* attached = nullptr;  // "-N3", "-D/bbs/node3": a door flag with its value joined on
    if (option == nullptr && argument[0] == '-' && argument[1] != '-' && argument[1] != '\0' &&
        argument[2] != '\0') {
      const char flag[] = {argument[0], argument[1], '\0'};
      option = find_option(flag);
      if (option != nullptr) {
        std::memcpy(name, flag, sizeof flag);
        attached = argument + 2;
      }
    }
    if (option == nullptr) {
      if (!take_positional(argument, error, error_size)) return false;
      continue;
    }
    if ((option->commands & bit(given.command)) == 0) {
      std::snprintf(error, error_size, "%s means nothing to doorhost %s (see doorhost --help)",
                    name, command_name(given.command));
      return false;
    }
    const char* value = nullptr;
    if (option->kind == Kind::flag) {
      if (equals != nullptr || attached != nullptr) {
        std::snprintf(error, error_size, "%s takes no value", name);
        return false;
      }
      if (!take_option(*option, "", error, error_size)) return false;
      continue;
    }
    if (attached != nullptr) {
      value = attached;
    } else if (equals != nullptr) {
      value = equals + 1;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::snprintf(error, error_size, "%s needs a value", name);
      return false;
    }
    if (!take_option(*option, value, error, error_size)) return false;
  }
  if ((given.command == Command::door32 || given.command == Command::dropfile) &&
      given.target[0] == '\0') {
    std::snprintf(error, error_size, "doorhost %s needs the drop file: %s FILE or -D FILE",
                  command_name(given.command), command_name(given.command));
    return false;
  }
  if (given.web[0] == '\0' &&
      (given.web_origin_count > 0 || given.trust_proxy || given.web_host_count > 0)) {
    std::snprintf(error, error_size, "%s means nothing without --web",
                  given.trust_proxy          ? "--trust-proxy"
                  : given.web_host_count > 0 ? "--web-host"
                                             : "--web-origin");
    return false;
  }
  if (given.command == Command::telnet && given.ssh[0] == '\0' && given.ssh_key_count > 0) {
    std::snprintf(error, error_size, "--ssh-key means nothing without --ssh");
    return false;
  }
  if (given.command == Command::interbbs && given.target[0] == '\0') {
    std::snprintf(error, error_size,
                  "doorhost interbbs needs a command: interbbs import or interbbs send");
    return false;
  }
  if (given.command == Command::interbbs && given.interbbs[0] == '\0') {
    std::snprintf(error, error_size,
                  "doorhost interbbs %s needs the link: --interbbs FILE (see etc/interbbs.ini)",
                  given.target);
    return false;
  }
  if (given.command == Command::interbbs && std::strcmp(given.target, "send") == 0 &&
      (given.data_dir[0] != '\0' || given.settings[0] != '\0')) {
    std::snprintf(error, error_size,
                  "doorhost interbbs send takes no %s: the queue lies beside the area",
                  given.data_dir[0] != '\0' ? "--data-dir" : "--settings");
    return false;
  }
  if (given.command == Command::interbbs && std::strcmp(given.target, "import") == 0 &&
      given.log[0] != '\0') {
    std::snprintf(error, error_size, "--log goes with interbbs send, not interbbs import");
    return false;
  }
  if (given.command == Command::connect && given.target[0] == '\0') {
    std::snprintf(error, error_size, "doorhost connect needs HOST:PORT");
    return false;
  }
  return true;
}

}  // namespace options
