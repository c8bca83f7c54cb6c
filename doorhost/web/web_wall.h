// The public view of the wall for the web listener: the ten lines read from the wall file as the
// door reads them, the colour and layout from the door's settings, and the three renderings
// served over HTTP (the /wall page, /wall.json and one Server-Sent Event).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace web_wall {

constexpr int line_count = 10;
constexpr int line_limit = 79;     // the door's lines hold at most 79 characters
constexpr int default_colour = 7;  // light grey, when the settings name no PC colour
constexpr size_t path_limit = 4096;

struct Wall {
  char lines[line_count][line_limit + 1] = {};  // code page 437, zero-terminated
  int colour = default_colour;                  // PC colour 0-15 of the lines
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
  // What the last look saw, so that an unchanged pair of files is not read again.
  uint64_t wall_stamp[3] = {};
  uint64_t settings_stamp[3] = {};
  bool looked = false;
};

extern Wall wall;
extern Source source;

// Forgets everything; `data_dir` holds ZVK!LINE.DAT, `settings_file` is the door's settings.
void reset(const char* data_dir, const char* settings_file);

// Looks at both files and reads them again when either changed. True when what the wall shows
// changed (lines, colour, layout or time), which bumps wall.version.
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

}  // namespace web_wall
