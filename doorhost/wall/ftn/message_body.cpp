// The message body in the InterBBS layout: `Author:`, `Source:` and up to ten `Oneliner:` lines,
// then a tear line and an Origin line. Composes ours; reads theirs, whatever their line ends,
// letter case and character set, and cleans every shown field down to printable code page 437:
// pipe colour codes, Ctrl-A kludges, ESC sequences and other control bytes never reach a wall.
#include <iconv.h>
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
constexpr size_t converted_limit = 1024;  // one field after conversion, before cleaning
constexpr int highest_pipe_code = 23;

struct Span {
  const char* text = nullptr;
  size_t length = 0;
};

// The raw fields of a post found in a body, before cleaning.
struct RawPost {
  Span author, source, origin_line, msgid, charset, tzutc;
  Span lines[lines_per_post];
  int line_count = 0;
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

// The iconv name of a CHRS kludge's character set, or null for code page 437 and unknown sets,
// whose bytes are taken as they are.
const char* charset_source(Span chrs) {
  size_t n = 0;
  while (n < chrs.length && chrs.text[n] != ' ') n++;
  Span name{chrs.text, n};
  struct Known {
    const char* chrs;
    const char* iconv_name;
  };
  static constexpr Known known[] = {{"UTF-8", "UTF-8"},        {"UTF8", "UTF-8"},
                                    {"LATIN-1", "ISO-8859-1"}, {"ISO-8859-1", "ISO-8859-1"},
                                    {"CP850", "CP850"},        {"CP866", "CP866"},
                                    {"CP1252", "CP1252"}};
  for (const Known& k : known)
    if (name.length == std::strlen(k.chrs) && strncasecmp(name.text, k.chrs, name.length) == 0)
      return k.iconv_name;
  return nullptr;
}

// Whether a text without a CHRS kludge is UTF-8: valid throughout and with characters beyond
// ASCII. Code page 437 text almost never is (its box and accented letters do not pair up so).
bool utf8_with_high_bytes(const char* text, size_t size) {
  bool high = false;
  for (size_t i = 0; i < size;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (length == 0 || i + length > size) return false;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
      return false;  // overlong, surrogate or beyond U+10FFFF
    for (size_t k = 1; k < length; k++)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    high = true;
    i += length;
  }
  return high;
}

// Converts `in` to code page 437: a character with no code page 437 form is spelt in ASCII where
// iconv knows how ("EUR") or becomes "?"; a byte that starts no character is dropped.
size_t to_cp437(iconv_t convert, Span in, char* out, size_t out_size) {
  char* in_at = const_cast<char*>(in.text);
  size_t in_left = in.length;
  char* out_at = out;
  size_t out_left = out_size;
  iconv(convert, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0 && out_left > 0) {
    if (iconv(convert, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    if (errno == EILSEQ && out_left > 0 && (static_cast<unsigned char>(*in_at) & 0xC0) == 0x80) {
      in_at++, in_left--;  // a stray continuation byte
      continue;
    }
    if (errno == EILSEQ) {
      // A character with no code page 437 form, or a bad lead byte: skip its bytes.
      unsigned char first = static_cast<unsigned char>(*in_at);
      bool lead = first >= 0xC2 && first <= 0xF4;
      in_at++, in_left--;
      while (lead && in_left > 0 && (static_cast<unsigned char>(*in_at) & 0xC0) == 0x80)
        in_at++, in_left--;
      if (lead && out_left > 0) *out_at++ = '?', out_left--;
      continue;
    }
    in_left = 0;  // EINVAL: an incomplete character at the end
  }
  iconv(convert, nullptr, nullptr, &out_at, &out_left);
  return out_size - out_left;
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

// Cleans one field into at most `limit` printable code page 437 characters.
void clean_field(Span raw, iconv_t convert, char* out, size_t limit) {
  char converted[converted_limit];
  Span in = raw;
  if (convert != reinterpret_cast<iconv_t>(-1)) {
    in.length = to_cp437(convert, raw, converted, sizeof converted);
    in.text = converted;
  }
  size_t n = 0;
  for (size_t i = 0; i < in.length;) {
    unsigned char c = static_cast<unsigned char>(in.text[i]);
    if (c == escape) {
      i += escape_length(in.text + i, in.length - i);
      continue;
    }
    if (c == '|' && i + 2 < in.length && in.text[i + 1] >= '0' && in.text[i + 1] <= '9' &&
        in.text[i + 2] >= '0' && in.text[i + 2] <= '9' &&
        (in.text[i + 1] - '0') * 10 + (in.text[i + 2] - '0') <= highest_pipe_code) {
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
    if (raw.line_count < lines_per_post) raw.lines[raw.line_count++] = after(line, 9);
  } else if (starts_with(line, " * Origin:")) {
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

}  // namespace

bool compose_post(const Link& link, const char* author, const char* line, const char* msgid,
                  Message& message, char* text, size_t text_size, size_t& text_length) {
  message = Message{};
  // Control bytes are left out of what we send: a CR in an alias or a line would start a body
  // line of its own, an ESC would reach other boards' terminals.
  char name[name_limit], clean_line[post_line_limit], bbs[name_limit];
  printable_copy(author ? author : "", name, sizeof name);
  if (name[0] == '\0') printable_copy(link.author, name, sizeof name);
  if (name[0] == '\0') std::snprintf(name, sizeof name, "Anonymous");
  printable_copy(line, clean_line, sizeof clean_line);
  printable_copy(link.bbs, bbs, sizeof bbs);
  std::snprintf(message.from, sizeof message.from, "%s", name);
  std::snprintf(message.to, sizeof message.to, "%s", post_receiver);
  std::snprintf(message.subject, sizeof message.subject, "%s", post_subject);
  std::snprintf(message.msgid, sizeof message.msgid, "%s", msgid);
  std::snprintf(message.pid, sizeof message.pid, "%s", program_id);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  long offset = local.tm_gmtoff;
  long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(message.kludges[0], kludge_text_limit, "CHRS: CP437 2");
  std::snprintf(message.kludges[1], kludge_text_limit, "TZUTC: %s%02ld%02ld", offset < 0 ? "-" : "",
                magnitude / 3600, magnitude % 3600 / 60);
  message.kludge_count = 2;
  message.origin = link.address;
  message.written = static_cast<long long>(now) + offset;
  char address[32];
  format_address(link.address, address, sizeof address);
  int n = std::snprintf(text, text_size,
                        "Author: %s\rSource: %s\rOneliner: %s\r--- %s\r * Origin: %s (%s)\r", name,
                        bbs, clean_line, program_id, bbs, address);
  if (n < 0 || static_cast<size_t>(n) >= text_size) return false;
  text_length = static_cast<size_t>(n);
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
    std::snprintf(reason, reason_size, "the post has no %s line, as every reader needs",
                  !raw.has_author ? "Author:" : "Source:");
    return BodyVerdict::bad;
  }
  const char* from_set = raw.charset.text != nullptr ? charset_source(raw.charset) : nullptr;
  if (raw.charset.text == nullptr && utf8_with_high_bytes(message.text, size)) from_set = "UTF-8";
  iconv_t convert = reinterpret_cast<iconv_t>(-1);
  if (from_set != nullptr) convert = iconv_open("CP437//TRANSLIT", from_set);
  size_t limit = line_length < 1 ? 1 : line_length > 79 ? 79 : static_cast<size_t>(line_length);
  clean_field(raw.author, convert, post.author, name_limit - 1);
  clean_field(raw.source, convert, post.source, name_limit - 1);
  for (int i = 0; i < raw.line_count; i++) {
    clean_field(raw.lines[i], convert, post.lines[post.line_count], limit);
    if (post.lines[post.line_count][0] != '\0') post.line_count++;
  }
  if (convert != reinterpret_cast<iconv_t>(-1)) iconv_close(convert);
  iconv_t none = reinterpret_cast<iconv_t>(-1);
  clean_field(raw.msgid, none, post.msgid, msgid_limit - 1);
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
    clean_field(origin, none, post.origin, name_limit - 1);
  else if (message.origin.zone != 0)
    format_address(message.origin, post.origin, sizeof post.origin);
  if (message.written != 0) {
    long long offset = 0;
    if (raw.tzutc.text != nullptr) offset = utc_offset_of(raw.tzutc);
    post.written = message.written - offset;
  }
  if (post.author[0] == '\0' || post.source[0] == '\0') {
    std::snprintf(reason, reason_size, "the post's %s line is empty once cleaned",
                  post.author[0] == '\0' ? "Author:" : "Source:");
    return BodyVerdict::bad;
  }
  if (post.line_count == 0) {
    std::snprintf(reason, reason_size, "the post has no Oneliner: line with text");
    return BodyVerdict::bad;
  }
  return BodyVerdict::post;
}
}  // namespace interbbs
