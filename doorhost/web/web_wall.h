// The public view of the wall for the web listener: the ten lines read from the wall file as the
// door reads them, each line's author, source and time from the wall's record, the colour and
// layout from the door's settings, and the renderings served over HTTP (the /wall page,
// /wall.json, one Server-Sent Event and the Atom feed /wall.atom of the record's newest lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace web_wall {

constexpr int line_count = 10;
constexpr int line_limit = 79;     // the door's lines hold at most 79 characters
constexpr int default_colour = 7;  // light grey, when the settings name no PC colour
constexpr size_t path_limit = 4096;
constexpr size_t name_limit = 72;
constexpr int feed_limit = 20;  // entries of /wall.atom

// What the record knows of a line.
struct About {
  bool known = false;
  char author[name_limit] = {};  // code page 437
  char source[name_limit] = {};
  long long added = 0;  // Unix time it came onto the wall
  bool remote = false;
};

struct FeedEntry {
  long long id = 0;
  char text[line_limit + 1] = {};
  char author[name_limit] = {};
  char source[name_limit] = {};
  long long added = 0;
};

struct Wall {
  char lines[line_count][line_limit + 1] = {};  // code page 437, zero-terminated
  About about[line_count];
  FeedEntry feed[feed_limit];  // the record's newest lines, the newest first
  int feed_count = 0;
  int colour = default_colour;  // PC colour 0-15 of the lines
  bool centred = false;
  int width = line_limit;    // the door's line length, 0-79
  bool present = false;      // the wall file was there
  bool unavailable = false;  // it is there but cannot be read as a wall (a link, a FIFO, ...)
  char reason[128] = {};     // why, when unavailable
  int64_t changed_ns = 0;    // modification time, ns since the epoch
  uint64_t version = 0;      // counts changes seen since start
};

struct Source {
  char wall_file[path_limit] = {};
  char settings_file[path_limit] = {};
  char record_file[path_limit] = {};
  char record_log[path_limit + 8] = {};  // the record's write-ahead log, which every change grows
  // What the last look saw, so that unchanged files are not read again.
  uint64_t wall_stamp[3] = {};
  uint64_t settings_stamp[3] = {};
  uint64_t record_stamp[6] = {};
  bool looked = false;
};

extern Wall wall;
extern Source source;

// Forgets everything; `data_dir` holds the wall's files, `settings_file` is the door's settings.
void reset(const char* data_dir, const char* settings_file);

// Looks at the files and reads them again when any changed. True when what the wall shows
// changed (lines, what is known of them, colour, layout or time), which bumps wall.version.
bool refresh();

// CSS colour of a PC colour number, "#rrggbb".
const char* css_colour(int pc_colour);

// Appends a code page 437 text as UTF-8, HTML-escaped; control bytes show as the PC's glyphs.
void append_html(std::string& out, const char* cp437);
// Appends a code page 437 text as a JSON string (quotes included).
void append_json(std::string& out, const char* cp437);

void render_page(std::string& out);   // the /wall page
void render_json(std::string& out);   // /wall.json
void render_event(std::string& out);  // one SSE event carrying the JSON
void render_atom(std::string& out);   // /wall.atom

}  // namespace web_wall
