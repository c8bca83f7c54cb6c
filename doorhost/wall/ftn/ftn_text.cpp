// Small text helpers of the InterBBS link: bounded copies, FTN addresses (zone:net/node[.point],
// optionally @domain) read and written, the TZUTC kludge and the FTN date.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr const char* months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a decimal number of at most five digits from text[at] on; false when none is there.
bool read_number(const char* text, size_t length, size_t& at, int& value) {
  size_t start = at;
  value = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9' && at - start < 5) {
    value = value * 10 + (text[at] - '0');
    at++;
  }
  return at > start && (at >= length || text[at] < '0' || text[at] > '9');
}

}  // namespace

void copy_text(char* target, size_t target_size, const char* source, size_t length) {
  if (target_size == 0) return;
  size_t n = length < target_size - 1 ? length : target_size - 1;
  std::memcpy(target, source, n);
  target[n] = '\0';
}

bool parse_address(const char* text, size_t length, FtnAddress& address) {
  FtnAddress read{};
  size_t at = 0;
  if (!read_number(text, length, at, read.zone) || at >= length || text[at++] != ':') return false;
  if (!read_number(text, length, at, read.net) || at >= length || text[at++] != '/') return false;
  if (!read_number(text, length, at, read.node)) return false;
  if (at < length && text[at] == '.') {
    at++;
    if (!read_number(text, length, at, read.point)) return false;
  }
  if (at < length && text[at] == '@') at = length;  // a domain ends the address
  if (at != length || read.zone == 0 || read.zone > 32767 || read.net > 32767 ||
      read.node > 32767 || read.point > 32767)
    return false;
  address = read;
  return true;
}

void format_address(const FtnAddress& address, char* text, size_t text_size) {
  if (address.point != 0)
    std::snprintf(text, text_size, "%d:%d/%d.%d", address.zone, address.net, address.node,
                  address.point);
  else
    std::snprintf(text, text_size, "%d:%d/%d", address.zone, address.net, address.node);
}

bool kludge_utc_offset(const Message& message, long long& seconds) {
  for (int i = 0; i < message.kludge_count; i++) {
    const char* k = message.kludges[i];
    if (strncasecmp(k, "TZUTC:", 6) != 0) continue;
    k += 6;
    while (*k == ' ') k++;
    int sign = 1;
    if (*k == '-' || *k == '+') sign = *k++ == '-' ? -1 : 1;
    int digits = 0, value = 0;
    while (k[digits] >= '0' && k[digits] <= '9' && digits < 4)
      value = value * 10 + (k[digits++] - '0');
    if (digits != 4 || value % 100 >= 60 || value / 100 > 14) return false;
    seconds = sign * ((value / 100) * 3600LL + (value % 100) * 60LL);
    return true;
  }
  return false;
}
long long parse_ftn_date(const char* text) {
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {}, weekday[4] = {};
  struct tm when {};
  if (std::sscanf(text, "%d %3s %d %d:%d:%d", &day, month, &year, &hour, &minute, &second) < 5 &&
      std::sscanf(text, "%3s %d %3s %d %d:%d", weekday, &day, month, &year, &hour, &minute) < 6)
    return 0;
  int m = 0;
  while (m < 12 && strcasecmp(month, months[m]) != 0) m++;
  if (m == 12 || day < 1 || day > 31 || year < 0 || year > 99 || hour > 23 || minute > 59 ||
      second > 60)
    return 0;
  when.tm_year = year < 80 ? year + 100 : year;
  when.tm_mon = m;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return static_cast<long long>(timegm(&when));
}

void format_ftn_date(long long written, char* text, size_t text_size) {
  time_t when = static_cast<time_t>(written);
  struct tm parts {};
  gmtime_r(&when, &parts);
  std::snprintf(text, text_size, "%02d %s %02d  %02d:%02d:%02d", parts.tm_mday,
                months[parts.tm_mon], parts.tm_year % 100, parts.tm_hour, parts.tm_min,
                parts.tm_sec);
}
}  // namespace interbbs
