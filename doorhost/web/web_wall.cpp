// Reading the wall for the web view: the file is read as the door reads it in DOS text mode (CR LF
// is one line end, at most the line length of characters per line, the rest of a longer line
// skipped), and the few settings that say how the wall looks are read as the door reads them.

#include "doorhost/web/web_wall.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorhost/host/host_ops.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/wall/wall_record.h"
#include "doorhost/web/web_assets.h"

namespace web_wall {

Wall wall;
Source source;

namespace {

constexpr int number_read_limit = 5;  // the door reads number settings as five characters
constexpr int utf8_limit = 4;

// What the PC shows for the control bytes 0-31 and for 127.
constexpr const char* control_glyphs[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙",
                                            "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                            "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
constexpr const char* delete_glyph = "⌂";

constexpr const char* pc_colours[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// The record's lines, read for the matching and the feed.
struct RecordLook {
  wall_record::Line about[line_count];
  bool found[line_count] = {};
  wall_record::Line newest[feed_limit];
};

RecordLook look;

struct Glyphs {
  char utf8[256][utf8_limit + 1] = {};
  bool ready = false;
};

Glyphs glyphs;

// UTF-8 of every code page 437 byte, through iconv for 128-255.
void make_glyphs() {
  if (glyphs.ready) return;
  iconv_t to_utf8 = iconv_open("UTF-8", "CP437");
  for (int byte = 0; byte < 256; ++byte) {
    char* out = glyphs.utf8[byte];
    if (byte < 32) {
      std::snprintf(out, utf8_limit + 1, "%s", control_glyphs[byte]);
    } else if (byte == 127) {
      std::snprintf(out, utf8_limit + 1, "%s", delete_glyph);
    } else if (byte < 128 || to_utf8 == reinterpret_cast<iconv_t>(-1)) {
      out[0] = byte < 128 ? static_cast<char>(byte) : '?';
    } else {
      char in_byte = static_cast<char>(byte);
      char* in = &in_byte;
      size_t in_left = 1;
      size_t out_left = utf8_limit;
      if (iconv(to_utf8, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
        std::snprintf(glyphs.utf8[byte], utf8_limit + 1, "?");
      }
    }
  }
  if (to_utf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf8);
  glyphs.ready = true;
}

// Inode, modification time and size: a file replaced by rename or rewritten shows a new stamp.
void stamp_of(const char* path, uint64_t* stamp) {
  struct stat info {};
  if (lstat(path, &info) != 0) {
    stamp[0] = stamp[1] = stamp[2] = 0;
    return;
  }
  stamp[0] = info.st_ino;
  stamp[1] = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
             static_cast<uint64_t>(info.st_mtim.tv_nsec);
  stamp[2] = static_cast<uint64_t>(info.st_size) + 1;  // 0 stays "missing"
}

int number_setting(const char* key, bool& given) {
  char text[number_read_limit + 1] = {};
  host_ops::get_setting_op(source.settings_file, key, text, number_read_limit);
  given = text[0] != '\0';
  return host_ops::atoi_op(text);
}

void read_settings(Wall& into) {
  bool given = false;
  int colour = number_setting("c", given);
  into.colour = given && colour >= 0 && colour <= 15 ? colour : default_colour;
  int width = number_setting("l", given);
  into.width = width < 0 ? 0 : width > line_limit ? line_limit : width;
  char text[number_read_limit + 1] = {};
  host_ops::get_setting_op(source.settings_file, "center", text, number_read_limit);
  into.centred = text[0] != '\0';
}

// The door's reading, through the one reader of the wall file (no link, no FIFO, no device;
// NUL dropped, Ctrl-Z the end), each line held to the door's line length, the rest skipped.
void read_lines(Wall& into) {
  static wall_lock::Wall lines;
  bool missing = false;
  char reason[sizeof into.reason];
  bool read = wall_lock::read_wall(source.wall_file, lines, missing, reason, sizeof reason);
  into.present = read && !missing;
  into.unavailable = !read;
  if (!read) std::snprintf(into.reason, sizeof into.reason, "%s", reason);
  for (int slot = 0; slot < line_count; ++slot) {
    std::snprintf(into.lines[slot], sizeof into.lines[slot], "%.*s", into.width,
                  read ? lines.lines[slot] : "");
  }
}

void copy_cut(char* out, size_t out_size, const char* text) {
  std::snprintf(out, out_size, "%s", text);
}

// What the record knows of the lines, and its newest lines for the feed. Without a record (or
// when it cannot be read) nothing is known and the wall still shows.
void read_record(Wall& into) {
  // A record that a visit moved aside (damaged) and made again: the new one.
  if (wall_record::is_open() && wall_record::moved()) wall_record::close();
  if (!wall_record::is_open()) {
    bool missing = false;
    char error[512];
    if (!wall_record::open_existing(source.record_file, missing, error, sizeof error)) return;
  }
  char error[512];
  const char* lines[line_count];
  for (int i = 0; i < line_count; ++i) lines[i] = into.lines[i];
  size_t cut = into.width > 0 ? static_cast<size_t>(into.width) : 0;
  if (!wall_record::match(lines, line_count, cut, look.about, look.found, error, sizeof error)) {
    wall_record::close();  // opened again at the next look
    return;
  }
  for (int i = 0; i < line_count; ++i) {
    About& about = into.about[i];
    // A line taken in from the wall afterwards: the record knows nothing of it but its text.
    about.known = look.found[i] && !look.about[i].recovered;
    if (!about.known) continue;
    copy_cut(about.author, sizeof about.author, look.about[i].author);
    copy_cut(about.source, sizeof about.source, look.about[i].source);
    about.added = look.about[i].added;
    about.remote = look.about[i].remote;
  }
  int got = wall_record::newest(look.newest, feed_limit, false, error, sizeof error);
  int kept = 0;
  for (int i = 0; i < got; ++i) {
    if (look.newest[i].recovered) continue;  // no news: it was on the wall before
    FeedEntry& entry = into.feed[kept++];
    entry.id = look.newest[i].id;
    copy_cut(entry.text, sizeof entry.text, look.newest[i].text);
    copy_cut(entry.author, sizeof entry.author, look.newest[i].author);
    copy_cut(entry.source, sizeof entry.source, look.newest[i].source);
    entry.added = look.newest[i].added;
  }
  into.feed_count = kept;
}

bool same_view(const Wall& a, const Wall& b) {
  if (std::memcmp(a.lines, b.lines, sizeof a.lines) != 0 || a.feed_count != b.feed_count)
    return false;
  for (int i = 0; i < line_count; ++i) {
    const About& x = a.about[i];
    const About& y = b.about[i];
    if (x.known != y.known || x.added != y.added || x.remote != y.remote ||
        std::strcmp(x.author, y.author) != 0 || std::strcmp(x.source, y.source) != 0)
      return false;
  }
  for (int i = 0; i < a.feed_count; ++i) {
    if (a.feed[i].id != b.feed[i].id) return false;
  }
  return true;
}

void append_utf8(std::string& out, uint8_t byte) {
  out += glyphs.utf8[byte];
}

}  // namespace

void reset(const char* data_dir, const char* settings_file) {
  wall = Wall{};
  source = Source{};
  wall_files::wall_path(data_dir, source.wall_file, sizeof source.wall_file);
  std::snprintf(source.settings_file, sizeof source.settings_file, "%s", settings_file);
  wall_files::record_path(data_dir, source.record_file, sizeof source.record_file);
  std::snprintf(source.record_log, sizeof source.record_log, "%s-wal", source.record_file);
  wall_record::close();
  make_glyphs();
}

bool refresh() {
  uint64_t wall_stamp[3];
  uint64_t settings_stamp[3];
  stamp_of(source.wall_file, wall_stamp);
  stamp_of(source.settings_file, settings_stamp);
  uint64_t record_stamp[6];
  stamp_of(source.record_file, record_stamp);
  stamp_of(source.record_log, record_stamp + 3);
  if (source.looked && std::memcmp(wall_stamp, source.wall_stamp, sizeof wall_stamp) == 0 &&
      std::memcmp(settings_stamp, source.settings_stamp, sizeof settings_stamp) == 0 &&
      std::memcmp(record_stamp, source.record_stamp, sizeof record_stamp) == 0)
    return false;
  source.looked = true;
  std::memcpy(source.wall_stamp, wall_stamp, sizeof wall_stamp);
  std::memcpy(source.settings_stamp, settings_stamp, sizeof settings_stamp);
  std::memcpy(source.record_stamp, record_stamp, sizeof record_stamp);
  static Wall fresh;
  fresh = Wall{};
  read_settings(fresh);
  read_lines(fresh);
  read_record(fresh);
  fresh.changed_ns = fresh.present ? static_cast<int64_t>(wall_stamp[1]) : 0;
  fresh.version = wall.version;
  bool same = same_view(fresh, wall) && fresh.colour == wall.colour &&
              fresh.centred == wall.centred && fresh.width == wall.width &&
              fresh.present == wall.present && fresh.unavailable == wall.unavailable &&
              fresh.changed_ns == wall.changed_ns;
  if (same) return false;
  fresh.version = wall.version + 1;
  wall = fresh;
  return true;
}

const char* css_colour(int pc_colour) {
  return pc_colours[pc_colour >= 0 && pc_colour <= 15 ? pc_colour : default_colour];
}

void append_html(std::string& out, const char* cp437) {
  for (const char* at = cp437; *at != '\0'; ++at) {
    switch (*at) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        append_utf8(out, static_cast<uint8_t>(*at));
    }
  }
}

void append_json(std::string& out, const char* cp437) {
  out += '"';
  for (const char* at = cp437; *at != '\0'; ++at) {
    uint8_t byte = static_cast<uint8_t>(*at);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '<') {
      out += "\\u003c";  // never closes a script element the JSON is put into
    } else {
      append_utf8(out, byte);
    }
  }
  out += '"';
}

namespace {

// A line whose caller gave no name (a telnet caller, a BBS that passed none).
constexpr const char* unknown_author = "a caller";

void append_time(std::string& out) {
  if (!wall.present) {
    out += "null";
    return;
  }
  time_t seconds = static_cast<time_t>(wall.changed_ns / 1000000000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(wall.changed_ns / 1000000 % 1000));
  out += text;
}

// The time of the last change: the exact time for the page script, which shows it in the
// reader's local time and as an age; the time in UTC to the minute for a reader without scripts.
void append_change(std::string& out) {
  out += "<p class=\"changed\">last change: <time id=\"changed\"";
  if (!wall.present) {
    out += ">none yet</time> <span id=\"age\"></span></p>\n";
    return;
  }
  std::string when;
  append_time(when);
  out += " datetime=" + when + ">";
  time_t seconds = static_cast<time_t>(wall.changed_ns / 1000000000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  out += text;
  out += "</time> <span id=\"age\"></span></p>\n";
}

// Unix time as RFC 3339 UTC, quoted when `quoted`.
void append_seconds(std::string& out, long long when, bool quoted) {
  time_t seconds = static_cast<time_t>(when);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text,
                quoted ? "\"%04d-%02d-%02dT%02d:%02d:%02dZ\"" : "%04d-%02d-%02dT%02d:%02d:%02dZ",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  out += text;
}

// The small line under a wall line: who, from which board, when.
void append_about(std::string& out, const About& about) {
  out += "<div class=\"about\">";
  if (about.known) {
    append_html(out, about.author[0] != '\0' ? about.author : unknown_author);
    if (about.source[0] != '\0') {
      out += " @ ";
      append_html(out, about.source);
    }
    // The machine-readable time in the attribute, a short one to read.
    out += " <time datetime=\"";
    append_seconds(out, about.added, false);
    time_t seconds = static_cast<time_t>(about.added);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char shown[64];
    std::snprintf(shown, sizeof shown, "\">%04d-%02d-%02d %02d:%02d UTC</time>", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
    out += shown;
  }
  out += "</div>\n";
}

}  // namespace

void render_json(std::string& out) {
  out += "{\"lines\":[";
  for (int i = 0; i < line_count; ++i) {
    if (i > 0) out += ',';
    append_json(out, wall.lines[i]);
  }
  out += "],\"changed\":";
  append_time(out);
  out += ",\"colour\":\"";
  out += css_colour(wall.colour);
  out += wall.centred ? "\",\"centred\":true" : "\",\"centred\":false";
  char width[32];
  std::snprintf(width, sizeof width, ",\"width\":%d", wall.width);
  out += width;
  out += ",\"about\":[";
  for (int i = 0; i < line_count; ++i) {
    if (i > 0) out += ',';
    const About& about = wall.about[i];
    if (!about.known) {
      out += "null";
      continue;
    }
    out += "{\"author\":";
    append_json(out, about.author);
    out += ",\"source\":";
    append_json(out, about.source);
    out += ",\"time\":";
    append_seconds(out, about.added, true);
    out += about.remote ? ",\"remote\":true}" : ",\"remote\":false}";
  }
  out += "]}";
}

void render_event(std::string& out) {
  out += "event: wall\ndata: ";
  render_json(out);
  out += "\n\n";
}

void render_page(std::string& out) {
  char head[256];
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>ZVK!LINE wall</title>\n"
      "<link rel=\"stylesheet\" href=\"page.css\">\n"
      "<link rel=\"icon\" href=\"favicon.svg\" type=\"image/svg+xml\">\n"
      "<script src=\"wall.js\" defer></script>\n"
      "<link rel=\"alternate\" type=\"application/atom+xml\" href=\"wall.atom\">\n"
      "</head>\n<body class=\"wall\">\n";
  std::snprintf(head, sizeof head,
                "<main id=\"wall\" class=\"%s\" style=\"color:%s;width:%dch;--columns:%d\">\n",
                wall.centred ? "lines centred" : "lines", css_colour(wall.colour),
                wall.width > 0 ? wall.width : 1, wall.width > 0 ? wall.width : 1);
  out += head;
  for (int i = 0; i < line_count; ++i) {
    out += "<div class=\"line\">";
    append_html(out, wall.lines[i]);
    out += "</div>\n";
    append_about(out, wall.about[i]);
  }
  out += "</main>\n";
  append_change(out);
  // relinfo's page, when this doorhost has it built in.
  if (web_assets::find("/relinfo") != nullptr)
    out += "<p class=\"links\"><a href=\"relinfo\">the release information</a></p>\n";
  out += "</body>\n</html>\n";
}

}  // namespace web_wall

namespace web_wall {

void render_atom(std::string& out) {
  out +=
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n<title>ZVK!LINE wall</title>\n"
      "<id>tag:zvkline,2026:wall</id>\n<link rel=\"alternate\" href=\"wall\"/>\n<updated>";
  append_seconds(out, wall.feed_count > 0 ? wall.feed[0].added : 0, false);
  out += "</updated>\n";
  for (int i = 0; i < wall.feed_count; ++i) {
    const FeedEntry& entry = wall.feed[i];
    char id[96];
    std::snprintf(id, sizeof id, "<entry>\n<id>tag:zvkline,2026:wall/line/%lld</id>\n<title>",
                  entry.id);
    out += id;
    append_html(out, entry.text);
    out += "</title>\n<updated>";
    append_seconds(out, entry.added, false);
    out += "</updated>\n<author><name>";
    append_html(out, entry.author[0] != '\0' ? entry.author : unknown_author);
    out += "</name></author>\n<content type=\"text\">";
    append_html(out, entry.text);
    if (entry.source[0] != '\0') {
      out += " (";
      append_html(out, entry.source);
      out += ")";
    }
    out += "</content>\n</entry>\n";
  }
  out += "</feed>\n";
}

}  // namespace web_wall
