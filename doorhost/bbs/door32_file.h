// DOOR32.SYS, the drop file that a BBS writes for a door: found by its path, by its directory
// or in another letter case, and read leniently (CR LF or LF, blanks around values, lines left
// off at the end), with a clear message for every line it cannot take.
#pragma once

#include <cstddef>

namespace door32_file {

constexpr size_t file_limit = 65536;  // a larger file is not a drop file
constexpr size_t text_limit = 64;
constexpr size_t path_limit = 4096;
constexpr int minutes_limit = 1440 * 366;

enum class Comm { local = 0, serial = 1, telnet = 2 };

struct DropFile {
  Comm comm = Comm::local;
  int handle = -1;              // line 2: the socket descriptor (telnet, or local as WWIV
                                // writes it); -1 for none
  char bbs[text_limit] = {};    // line 4
  char alias[text_limit] = {};  // line 7, printable characters only
  int minutes_left = -1;        // line 9; -1 when the file does not say (or says -1)
  int emulation = -1;           // line 10: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max; -1 not said
  int node = 0;                 // line 11; 0 when the file does not say
};

// The drop file that `given` names: the file itself, "door32.sys" in any letter case inside a
// directory, or a file of that name in another letter case beside it.
bool locate(const char* given, char* path, size_t path_size, char* error, size_t error_size);

bool parse(const char* text, size_t length, DropFile& out, char* error, size_t error_size);

// Copies `text` into `out` without its control bytes, cut to fit.
void printable(char* out, size_t size, const char* text);
bool is_dir(const char* path);

// The first entry of `dir` that is no directory and whose name `wanted` takes (given `what`),
// as `dir/name` in `path`.
bool find_file_in(const char* dir, bool (*wanted)(const char* name, const void* what),
                  const void* what, char* path, size_t path_size);

// The bytes of the drop file at `path` into `text` (file_limit + 1 bytes); a larger file is
// refused as no `what` ("DOOR32.SYS", "drop file").
bool read_text(const char* path, const char* what, char* text, size_t& length, char* error,
               size_t error_size);

// locate, read and parse.
bool load(const char* given, DropFile& out, char* error, size_t error_size);

}  // namespace door32_file
