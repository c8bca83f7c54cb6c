// The command line of doorhost: a command (local, stdio, door32, dropfile, connect, telnet, who,
// check, interbbs import) and its options, and `doorhost --help`. Parsing only; the defaults that
// depend on this system (paths, locale) are worked out by the visit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace options {

constexpr size_t path_limit = 4096;
constexpr size_t address_limit = 256;
constexpr double delay_scale_limit = 100.0;
constexpr int nodes_limit = 1024;
constexpr int idle_timeout_limit = 86400;
constexpr int node_number_limit = 65535;
constexpr int default_nodes = 32;
constexpr int default_idle_timeout_s = 300;
constexpr const char* default_listen = "127.0.0.1:2323";
constexpr int web_origin_limit = 8;
constexpr size_t name_limit = 41;  // --user: 40 characters, as `doorhost who` keeps them
constexpr size_t peer_limit = 64;  // --peer: 63 characters
constexpr int default_nodes_per_address = 4;
constexpr double default_visit_limit_min = 30;  // a node's visit, in minutes
constexpr double visit_limit_limit_min = 1440;
constexpr int default_ipv6_prefix = 64;  // IPv6 callers share by their /64, as one host holds it
constexpr int web_host_limit = 8;
constexpr int ssh_key_limit = 4;  // one of each type the SSH listener serves

enum class Command { none, local, stdio, door32, dropfile, connect, telnet, who, interbbs, check };
enum class Charset { automatic, cp437, utf8 };
enum class Socket { telnet, raw };  // what a handed socket carries

struct Options {
  Command command = Command::none;
  bool help = false;
  bool version = false;        // --version: print the version and exit
  char door[path_limit] = {};  // empty: not given
  char settings[path_limit] = {};
  char data_dir[path_limit] = {};
  char run_dir[path_limit] = {};
  Charset charset = Charset::automatic;
  bool charset_given = false;
  uint32_t user_flags = 2;
  double delay_scale = 1.0;
  char listen[address_limit] = {};
  int nodes = default_nodes;
  int idle_timeout_s = -1;       // -1: not given
  char target[path_limit] = {};  // door32, dropfile: the drop file; connect: HOST:PORT
  int node = -1;                 // -N; -1: not given
  char web[address_limit] = {};  // telnet --web ADDR:PORT or PORT; empty: no web listener
  char web_origins[web_origin_limit][address_limit] = {};
  int web_origin_count = 0;
  bool trust_proxy = false;
  char log[path_limit] = {};   // --log FILE or syslog; empty: stderr only
  char user[name_limit] = {};  // --user: control characters dropped, cut to the limit
  char peer[peer_limit] = {};  // --peer: likewise
  Socket socket = Socket::telnet;
  int nodes_per_address = default_nodes_per_address;   // 0: no cap
  int nodes_per_net = 0;                               // per IPv4 /24; 0: no cap
  int ipv6_prefix = default_ipv6_prefix;               // bits of an IPv6 address that count
  double visit_limit_min = default_visit_limit_min;    // a node's visit; 0: no limit
  char web_hosts[web_host_limit][address_limit] = {};  // names browsers may reach us by
  int web_host_count = 0;
  char interbbs[path_limit] = {};  // --interbbs FILE: the InterBBS link; empty: none
  char ssh[address_limit] = {};    // telnet --ssh ADDR:PORT or PORT; empty: no SSH listener
  char ssh_keys[ssh_key_limit][path_limit] = {};  // --ssh-key FILE; none: the data dir's own
  int ssh_key_count = 0;
};

extern Options given;

void reset();

// Fills `given` from the command line; false with a message for anything it cannot take.
bool parse(int argc, const char* const* argv, char* error, size_t error_size);

// The character set when none was given: from the locale for `local`, else code page 437,
// which BBS terminals expect.
Charset charset();

// The idle time-out in seconds when none was given: none for `local`, else five minutes.
int idle_timeout_s();

// A node's visit limit in seconds (--visit-limit), -1 for none.
int visit_limit_s();

// A name or address for the listing and the log, as --user takes it: control characters
// dropped, cut to `limit` bytes (the zero byte included), and a UTF-8 name never inside a
// character.
void take_name(const char* value, char* out, size_t limit);

// The usage text that --help prints.
const char* usage();

}  // namespace options
