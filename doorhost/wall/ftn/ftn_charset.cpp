// Character sets of the InterBBS link: a CHRS kludge's set by name, UTF-8 told from code page
// 437 where no kludge says, and conversion to code page 437 (iconv), in which every post is
// written and every field read is shown.
#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr size_t name_work_limit = 4 * name_limit;

// Converts with an open `convert`: a character with no code page 437 form is spelt in ASCII
// where iconv knows how ("EUR") or becomes "?"; a byte that starts no character is dropped.
size_t to_cp437(iconv_t convert, const char* text, size_t size, char* out, size_t out_size) {
  char* in_at = const_cast<char*>(text);
  size_t in_left = size;
  char* out_at = out;
  size_t out_left = out_size;
  iconv(convert, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0 && out_left > 0) {
    if (iconv(convert, &in_at, &in_left, &out_at, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;
    if (errno == EILSEQ && (static_cast<unsigned char>(*in_at) & 0xC0) == 0x80) {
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

}  // namespace

const char* charset_source(const char* chrs, size_t length) {
  size_t n = 0;
  while (n < length && chrs[n] != ' ') n++;
  struct Known {
    const char* chrs;
    const char* iconv_name;
  };
  static constexpr Known known[] = {{"UTF-8", "UTF-8"},        {"UTF8", "UTF-8"},
                                    {"LATIN-1", "ISO-8859-1"}, {"ISO-8859-1", "ISO-8859-1"},
                                    {"CP850", "CP850"},        {"CP866", "CP866"},
                                    {"CP1252", "CP1252"}};
  for (const Known& k : known)
    if (n == std::strlen(k.chrs) && strncasecmp(chrs, k.chrs, n) == 0) return k.iconv_name;
  return nullptr;
}

bool soft_cr_is_letter(const char* iconv_name) {
  // In UTF-8 the byte is part of characters; in code page 866 it is a Cyrillic letter.
  return iconv_name != nullptr &&
         (std::strcmp(iconv_name, "UTF-8") == 0 || std::strcmp(iconv_name, "CP866") == 0);
}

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

size_t convert_to_cp437(const char* iconv_name, const char* text, size_t size, char* out,
                        size_t out_size) {
  iconv_t convert = iconv_open("CP437//TRANSLIT", iconv_name);
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    size_t n = size < out_size ? size : out_size;
    std::memcpy(out, text, n);  // no converter: the bytes as they are, cleaned later
    return n;
  }
  size_t length = to_cp437(convert, text, size, out, out_size);
  iconv_close(convert);
  return length;
}

void name_to_cp437(const char* name, char* out, size_t out_size) {
  if (out_size == 0) return;
  char converted[name_work_limit];
  size_t size = strnlen(name, name_work_limit);
  const char* from = name;
  if (utf8_with_high_bytes(name, size)) {
    size = convert_to_cp437("UTF-8", name, size, converted, sizeof converted);
    from = converted;
  }
  size_t n = 0;
  for (size_t i = 0; i < size && n + 1 < out_size; i++) {
    unsigned char byte = static_cast<unsigned char>(from[i]);
    if (byte < 0x20 || byte == 0x7F || (byte == ' ' && n == 0)) continue;
    out[n++] = static_cast<char>(byte);
  }
  while (n > 0 && out[n - 1] == ' ') n--;
  out[n] = '\0';
}

}  // namespace interbbs
