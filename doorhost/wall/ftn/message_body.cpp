// The message body in the InterBBS layout: `Author:`, `Source:` and `Oneliner:` lines, then a
// tear line and an Origin line. Composes ours in code page 437 with no line over 79 characters;
// reads theirs, whatever their line ends, letter case and character set, as one wall line (the
// parts joined), and cleans every shown field down to printable code page 437: pipe and Mystic
// codes, Synchronet's Ctrl-A codes, soft CRs, ESC sequences and other control bytes never reach
// a wall.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr char kludge_mark = '\x01';
constexpr char escape = '\x1B';
constexpr unsigned char soft_cr = 0x8D;
constexpr size_t converted_limit = 1024;  // one field after conversion, before cleaning
constexpr int parts_kept = 40;    // Oneliner: parts read; 40 short ones fill the longest line
constexpr size_t line_room = 79;  // the longest line of a message we write

struct Span {
  const char* text = nullptr;
  size_t length = 0;
};

// The raw fields of a post found in a body, before cleaning.
struct RawPost {
  Span author, source, origin_line, msgid, charset, tzutc;
  Span parts[parts_kept];
  int part_count = 0;
  bool has_author = false, has_source = false;
};

bool starts_with(Span line, const char* prefix) {
  size_t n = std::strlen(prefix);
  return line.length >= n && strncasecmp(line.text, prefix, n) == 0;
}

Span after(Span line, size_t skip) {
  Span rest{line.text + skip, line.length - skip};
  while (rest.length > 0 && (rest.text[0] == ' ' || rest.text[0] == '\t'))
    rest.text++, rest.length--;
  while (rest.length > 0 &&
         (rest.text[rest.length - 1] == ' ' || rest.text[rest.length - 1] == '\t'))
    rest.length--;
  return rest;
}

bool same_words(const char* field, const char* expected) {
  while (*field == ' ') field++;
  size_t n = std::strlen(expected);
  if (strncasecmp(field, expected, n) != 0) return false;
  for (const char* rest = field + n; *rest; rest++)
    if (*rest != ' ') return false;
  return true;
}

// Length of an ESC sequence starting at text[0] (ESC), all of it up to its end.
size_t escape_length(const char* text, size_t length) {
  if (length < 2) return length;
  char kind = text[1];
  size_t i = 2;
  if (kind == '[') {  // CSI: parameters and intermediates, then one final byte
    while (i < length && !(text[i] >= 0x40 && text[i] <= 0x7E)) {
      if (static_cast<unsigned char>(text[i]) < 0x20) return i;  // broken: stop at the control
      i++;
    }
    return i < length ? i + 1 : length;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // OSC, DCS, SOS, PM, APC: a string up to BEL or ESC backslash
    while (i < length) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == escape) return i + 1 < length && text[i + 1] == '\\' ? i + 2 : i;
      i++;
    }
    return length;
  }
  // Two- or three-byte sequences: intermediates 0x20..0x2F, then a final byte.
  i = 1;
  while (i < length && text[i] >= 0x20 && text[i] <= 0x2F) i++;
  return i < length ? i + 1 : length;
}

bool pipe_code(const char* at, size_t left) {
  if (left < 3 || at[0] != '|') return false;
  bool digits = at[1] >= '0' && at[1] <= '9' && at[2] >= '0' && at[2] <= '9';
  bool letters = at[1] >= 'A' && at[1] <= 'Z' && at[2] >= 'A' && at[2] <= 'Z';
  return digits || letters;  // a colour, or one of Mystic's codes (|UN, |CR, |BN)
}

// Cleans one field, in the set `from_set` (null: code page 437), into at most `limit` printable
// code page 437 characters.
void clean_field(Span raw, const char* from_set, char* out, size_t limit) {
  char kept[converted_limit], converted[converted_limit];
  size_t length = 0;
  bool drop_soft_cr = !soft_cr_is_letter(from_set);
  for (size_t i = 0; i < raw.length && length < sizeof kept; i++) {
    if (drop_soft_cr && static_cast<unsigned char>(raw.text[i]) == soft_cr) continue;
    kept[length++] = raw.text[i];
  }
  Span in{kept, length};
  if (from_set != nullptr) {
    in.length = convert_to_cp437(from_set, kept, length, converted, sizeof converted);
    in.text = converted;
  }
  size_t n = 0;
  for (size_t i = 0; i < in.length;) {
    unsigned char c = static_cast<unsigned char>(in.text[i]);
    if (c == escape) {
      i += escape_length(in.text + i, in.length - i);
      continue;
    }
    if (c == kludge_mark) {  // Synchronet's attribute codes: Ctrl-A and one character
      i += i + 1 < in.length ? 2 : 1;
      continue;
    }
    if (pipe_code(in.text + i, in.length - i)) {
      i += 3;
      continue;
    }
    i++;
    if (c == '\t') c = ' ';
    if (c < 0x20 || c == 0x7F) continue;
    if (c == ' ' && n == 0) continue;
    if (n < limit) out[n++] = static_cast<char>(c);
  }
  while (n > 0 && out[n - 1] == ' ') n--;
  out[n] = '\0';
}

// The post's parts, each cleaned, joined with one space into at most `limit` characters: readers
// everywhere show a post as one line, however its sender broke it up.
void join_parts(const RawPost& raw, const char* from_set, char* out, size_t limit) {
  size_t n = 0;
  for (int i = 0; i < raw.part_count && n < limit; i++) {
    char part[post_line_limit];
    clean_field(raw.parts[i], from_set, part, sizeof part - 1);
    if (part[0] == '\0') continue;
    if (n > 0) out[n++] = ' ';
    for (const char* c = part; *c != '\0' && n < limit; c++) out[n++] = *c;
  }
  while (n > 0 && out[n - 1] == ' ') n--;
  out[n] = '\0';
}

// The address in the last parentheses of an Origin line, if it is one.
Span origin_address(Span line) {
  size_t close = line.length;
  while (close > 0 && line.text[close - 1] == ' ') close--;
  if (close == 0 || line.text[close - 1] != ')') return {};
  size_t open = close - 1;
  while (open > 0 && line.text[open - 1] != '(') open--;
  if (open == 0) return {};
  return {line.text + open, close - 1 - open};
}

void take_kludge(Span kludge, RawPost& raw) {
  if (starts_with(kludge, "MSGID:")) {
    if (raw.msgid.text == nullptr) raw.msgid = after(kludge, 6);
  } else if (starts_with(kludge, "CHRS:")) {
    raw.charset = after(kludge, 5);
  } else if (starts_with(kludge, "CHARSET:")) {
    raw.charset = after(kludge, 8);
  } else if (starts_with(kludge, "TZUTC:")) {
    raw.tzutc = after(kludge, 6);
  }
}

void take_line(Span line, RawPost& raw) {
  if (line.length > 0 && line.text[0] == kludge_mark) {
    take_kludge({line.text + 1, line.length - 1}, raw);
  } else if (starts_with(line, "Author:")) {
    if (!raw.has_author) raw.author = after(line, 7), raw.has_author = true;
  } else if (starts_with(line, "Source:")) {
    if (!raw.has_source) raw.source = after(line, 7), raw.has_source = true;
  } else if (starts_with(line, "Oneliner:")) {
    Span part = after(line, 9);
    if (part.length > 0 && raw.part_count < parts_kept) raw.parts[raw.part_count++] = part;
  } else if (starts_with(line, " * Origin:") || starts_with(line, "* Origin:")) {
    raw.origin_line = line;
  }
}

long long utc_offset_of(Span tzutc) {
  char text[16] = {};
  copy_text(text, sizeof text, tzutc.text, tzutc.length);
  Message probe;
  std::snprintf(probe.kludges[0], sizeof probe.kludges[0], "TZUTC: %s", text);
  probe.kludge_count = 1;
  long long seconds = 0;
  return kludge_utc_offset(probe, seconds) ? seconds : 0;
}

// Copies `text` without its control bytes and outer blanks, cut to fit.
void printable_copy(const char* text, char* out, size_t out_size) {
  size_t n = 0;
  for (const char* c = text; *c && n + 1 < out_size; c++) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F || (byte == ' ' && n == 0)) continue;
    out[n++] = *c;
  }
  while (n > 0 && out[n - 1] == ' ') n--;
  out[n] = '\0';
}

// An origin address as it stands, with its domain (behind @) cut at the first byte that no
// domain name holds, so that what a sender put behind it never reaches the record or a page.
void copy_origin(Span origin, char* out, size_t out_size) {
  size_t n = 0;
  bool in_domain = false;
  for (size_t i = 0; i < origin.length && n + 1 < out_size; i++) {
    unsigned char c = static_cast<unsigned char>(origin.text[i]);
    bool domain_byte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (in_domain && !domain_byte) break;
    if (c == '@') in_domain = true;
    out[n++] = static_cast<char>(c);
  }
  if (n > 0 && out[n - 1] == '@') n--;
  out[n] = '\0';
}

// The Oneliner: lines of `line`: a line too long for one message line is broken at blanks into
// parts that every reader joins again with one blank.
bool put_parts(const char* line, char* text, size_t text_size, size_t& n) {
  constexpr const char* label = "Oneliner: ";
  const size_t room = line_room - std::strlen(label);
  const char* at = line;
  while (*at != '\0') {
    size_t length = std::strlen(at);
    if (length > room) {
      size_t cut = room;
      while (cut > 0 && at[cut] != ' ') cut--;
      if (cut > 0) length = cut;  // a word longer than a line stays whole
    }
    int put =
        std::snprintf(text + n, text_size - n, "%s%.*s\r", label, static_cast<int>(length), at);
    if (put < 0 || static_cast<size_t>(put) >= text_size - n) return false;
    n += static_cast<size_t>(put);
    at += length;
    while (*at == ' ') at++;
  }
  return true;
}

}  // namespace

bool compose_post(const Link& link, const char* author, const char* line, const char* msgid,
                  long long written, long utc_offset, Message& message, char* text,
                  size_t text_size, size_t& text_length) {
  message = Message{};
  // One character set, code page 437 as the text, for every field; control bytes are left out
  // of what we send: a CR in an alias or a line would start a body line of its own, an ESC
  // would reach other boards' terminals.
  char name[name_limit], clean_line[post_line_limit], bbs[name_limit];
  name_to_cp437(author ? author : "", name, sizeof name);
  if (name[0] == '\0') name_to_cp437(link.author, name, sizeof name);
  if (name[0] == '\0') std::snprintf(name, sizeof name, "Anonymous");
  printable_copy(line, clean_line, sizeof clean_line);
  name_to_cp437(link.bbs, bbs, sizeof bbs);
  std::snprintf(message.from, sizeof message.from, "%s", name);
  std::snprintf(message.to, sizeof message.to, "%s", post_receiver);
  std::snprintf(message.subject, sizeof message.subject, "%s", post_subject);
  std::snprintf(message.msgid, sizeof message.msgid, "%s", msgid);
  std::snprintf(message.pid, sizeof message.pid, "%s", program_id);
  long magnitude = utc_offset < 0 ? -utc_offset : utc_offset;
  std::snprintf(message.kludges[0], kludge_text_limit, "CHRS: CP437 2");
  std::snprintf(message.kludges[1], kludge_text_limit, "TZUTC: %s%02ld%02ld",
                utc_offset < 0 ? "-" : "", magnitude / 3600, magnitude % 3600 / 60);
  message.kludge_count = 2;
  message.origin = link.address;
  message.written = written;
  char address[32];
  format_address(link.address, address, sizeof address);
  // The Origin line keeps to 79 characters: " * Origin: ", the name, " (", the address, ")".
  int origin_room = static_cast<int>(line_room) - 11 - 3 - static_cast<int>(std::strlen(address));
  size_t n = 0;
  int put = std::snprintf(text, text_size, "Author: %s\rSource: %s\r", name, bbs);
  if (put < 0 || static_cast<size_t>(put) >= text_size) return false;
  n = static_cast<size_t>(put);
  if (!put_parts(clean_line, text, text_size, n)) return false;
  int origin_length = static_cast<int>(std::strlen(bbs));
  if (origin_length > origin_room) origin_length = origin_room;
  while (origin_length > 0 && bbs[origin_length - 1] == ' ') origin_length--;
  put = std::snprintf(text + n, text_size - n, "--- %s\r * Origin: %.*s (%s)\r", program_id,
                      origin_length, bbs, address);
  if (put < 0 || static_cast<size_t>(put) >= text_size - n) return false;
  text_length = n + static_cast<size_t>(put);
  message.text = text;
  message.text_size = text_length;
  return true;
}

BodyVerdict parse_post(const Message& message, int line_length, Post& post, char* reason,
                       size_t reason_size) {
  post = Post{};
  if (!same_words(message.to, post_receiver) || !same_words(message.subject, post_subject))
    return BodyVerdict::not_a_post;
  if (message.text_size > body_limit) {
    std::snprintf(reason, reason_size, "the text is %zu bytes, over the %zu-byte limit",
                  message.text_size, body_limit);
    return BodyVerdict::bad;
  }
  size_t size = message.text_size;
  if (message.text == nullptr) size = 0;
  while (size > 0 && message.text[size - 1] == '\0') size--;
  const void* nul = size > 0 ? std::memchr(message.text, '\0', size) : nullptr;
  if (nul != nullptr) {
    std::snprintf(reason, reason_size, "the text holds a NUL byte at offset %zu",
                  static_cast<size_t>(static_cast<const char*>(nul) - message.text));
    return BodyVerdict::bad;
  }
  RawPost raw;
  for (int i = 0; i < message.kludge_count; i++)
    take_kludge({message.kludges[i], std::strlen(message.kludges[i])}, raw);
  if (message.msgid[0] != '\0') raw.msgid = {message.msgid, std::strlen(message.msgid)};
  for (size_t at = 0; at < size;) {
    size_t end = at;
    while (end < size && message.text[end] != '\r' && message.text[end] != '\n') end++;
    take_line({message.text + at, end - at}, raw);
    if (end < size && message.text[end] == '\r' && end + 1 < size && message.text[end + 1] == '\n')
      end++;
    at = end + 1;
  }
  if (!raw.has_author || !raw.has_source) {
    std::snprintf(reason, reason_size, "the post has no %s line",
                  !raw.has_author ? "Author:" : "Source:");
    return BodyVerdict::bad;
  }
  const char* from_set =
      raw.charset.text != nullptr ? charset_source(raw.charset.text, raw.charset.length) : nullptr;
  if (raw.charset.text == nullptr && utf8_with_high_bytes(message.text, size)) from_set = "UTF-8";
  size_t limit = line_length < 1 ? 1 : line_length > 79 ? 79 : static_cast<size_t>(line_length);
  clean_field(raw.author, from_set, post.author, name_limit - 1);
  clean_field(raw.source, from_set, post.source, name_limit - 1);
  join_parts(raw, from_set, post.text, limit);
  char msgid[msgid_limit];
  copy_text(msgid, sizeof msgid, raw.msgid.text != nullptr ? raw.msgid.text : "", raw.msgid.length);
  printable_copy(msgid, post.msgid, sizeof post.msgid);
  Span origin{};
  if (raw.msgid.text != nullptr) {
    size_t n = 0;
    while (n < raw.msgid.length && raw.msgid.text[n] != ' ') n++;
    FtnAddress address;
    if (parse_address(raw.msgid.text, n, address)) origin = {raw.msgid.text, n};
  }
  if (origin.text == nullptr && raw.origin_line.text != nullptr) {
    Span found = origin_address(raw.origin_line);
    FtnAddress address;
    if (found.text != nullptr && parse_address(found.text, found.length, address)) origin = found;
  }
  if (origin.text != nullptr)
    copy_origin(origin, post.origin, sizeof post.origin);
  else if (message.origin.zone != 0)
    format_address(message.origin, post.origin, sizeof post.origin);
  if (message.written != 0) {
    long long offset = 0;
    if (raw.tzutc.text != nullptr) offset = utc_offset_of(raw.tzutc);
    post.written = message.written - offset;
  }
  if (post.author[0] == '\0' || post.source[0] == '\0') {
    std::snprintf(reason, reason_size, "the post's %s line is empty (or colour codes only)",
                  post.author[0] == '\0' ? "Author:" : "Source:");
    return BodyVerdict::bad;
  }
  if (post.text[0] == '\0') {
    std::snprintf(reason, reason_size, "the post has no Oneliner: line with text");
    return BodyVerdict::bad;
  }
  return BodyVerdict::post;
}
}  // namespace interbbs
