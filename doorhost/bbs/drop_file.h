// The drop files a BBS writes for a door, read into one record: DOOR32.SYS (11 lines),
// DOOR.SYS (the 31-line and the 52-line form) and DORINFOn.DEF (13 lines). The form is told by
// the file's name, else by its content; every line that cannot be taken is named in the message.
#pragma once

#include <cstddef>

#include "doorhost/bbs/door32_file.h"

namespace drop_file {

constexpr size_t text_limit = door32_file::text_limit;
constexpr size_t path_limit = door32_file::path_limit;
constexpr int line_limit = 52;  // the most lines any of the forms has
constexpr int node_limit = 65535;
constexpr int minutes_limit = door32_file::minutes_limit;

enum class Form { door32, door_sys, dorinfo };
enum class Graphics { unknown, ascii, ansi };

struct Drop {
  Form form = Form::door32;
  door32_file::Comm comm = door32_file::Comm::local;  // DOOR.SYS, DORINFO: the COM port's
  int handle = -1;                                    // DOOR32.SYS line 2
  int port = 0;                                       // DOOR.SYS, DORINFO: COMn
  char bbs[text_limit] = {};
  char user[text_limit] = {};  // the alias where the form has one, else the caller's name
  int minutes_left = -1;       // -1: not known
  int node = 0;                // 0: not known
  Graphics graphics = Graphics::unknown;
};

const char* form_name(Form form);

// Reads `text` as the form that `name` (the file's name, without directories) says, or by its
// content when the name says none. False with a message naming the line.
bool parse(const char* name, const char* text, size_t length, Drop& out, char* error,
           size_t error_size);

// The record of a DOOR32.SYS that door32_file read.
void from_door32(const door32_file::DropFile& drop, Drop& out);

// The drop file that `given` names: the file, or in a directory door32.sys, door.sys or a
// dorinfo*.def (any letter case, in that order). Read and parsed.
bool load(const char* given, Drop& out, char* error, size_t error_size);

}  // namespace drop_file
