// The door's C-library operations as the host serves them: strings, numbers, the random
// generator, the clock, bounded sprintf, and the filling of every common slot at once.

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/host/host_ops.h"

namespace host_ops {
namespace {

// The classic DOS C library generator: 15-bit results, so never negative.
struct RandState {
  uint32_t state = 1;
};
RandState rand_state;

host_tm local_time;

template <typename Fn>
host_op as_op(Fn fn) {
  return reinterpret_cast<host_op>(fn);
}

}  // namespace

void start_rand(uint32_t start) {
  rand_state = RandState{};
  rand_state.state = start;
}

int16_t rand_op() {
  rand_state.state = rand_state.state * 214013u + 2531011u;
  return static_cast<int16_t>((rand_state.state >> 16) & 0x7fff);
}

// C atoi narrowed to 16 bits: leading blanks, an optional sign, then digits; the value is held
// at the 16-bit limits instead of overflowing.
int16_t atoi_op(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > 32768) value = 32768;
  }
  if (negative) value = -value;
  if (value > INT16_MAX) value = INT16_MAX;
  return static_cast<int16_t>(value);
}

char* strcpy_op(char* buffer, const char* text) {
  return std::strcpy(buffer, text);
}

char* strcat_op(char* buffer, const char* text) {
  return std::strcat(buffer, text);
}

char* strncat_op(char* buffer, const char* text, uint16_t count) {
  return std::strncat(buffer, text, count);
}

int16_t strlen_op(const char* text) {
  size_t length = std::strlen(text);
  return static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length);
}

int16_t sprintf_op(char* buffer, const char* format, ...) {
  va_list values;
  va_start(values, format);
  int length = std::vsnprintf(buffer, sprintf_limit, format, values);
  va_end(values);
  if (length < 0) {
    buffer[0] = '\0';
    return -1;
  }
  return static_cast<int16_t>(length < sprintf_limit ? length : sprintf_limit - 1);
}

// The door's time is 32 bits wide; it only hands it back to localtime_op, which reads it as
// unsigned so that the clock keeps working past 2038.
int32_t time_op(int32_t* out) {
  auto now = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  if (out != nullptr) *out = now;
  return now;
}

host_tm* localtime_op(const int32_t* time) {
  std::time_t when =
      time != nullptr ? static_cast<std::time_t>(static_cast<uint32_t>(*time)) : std::time(nullptr);
  std::tm parts{};
  local_time = host_tm{};
  if (localtime_r(&when, &parts) == nullptr) return &local_time;
  local_time.second = static_cast<int16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  local_time.minute = static_cast<int16_t>(parts.tm_min);
  local_time.hour = static_cast<int16_t>(parts.tm_hour);
  local_time.day = static_cast<int16_t>(parts.tm_mday);
  local_time.month = static_cast<int16_t>(parts.tm_mon);
  local_time.year = static_cast<int16_t>(parts.tm_year);
  local_time.weekday = static_cast<int16_t>(parts.tm_wday);
  local_time.yearday = static_cast<int16_t>(parts.tm_yday);
  local_time.dst = static_cast<int16_t>(parts.tm_isdst);
  return &local_time;
}

void fill_common(host_op* slots) {
  slots[host_fopen_slot] = as_op(fopen_op);
  slots[host_fclose_slot] = as_op(fclose_op);
  slots[host_fgetc_slot] = as_op(fgetc_op);
  slots[host_fprintf_slot] = as_op(fprintf_op);
  slots[host_sprintf_slot] = as_op(sprintf_op);
  slots[host_feof_slot] = as_op(feof_op);
  slots[host_atoi_slot] = as_op(atoi_op);
  slots[host_rand_slot] = as_op(rand_op);
  slots[host_strcpy_slot] = as_op(strcpy_op);
  slots[host_strcat_slot] = as_op(strcat_op);
  slots[host_strncat_slot] = as_op(strncat_op);
  slots[host_strlen_slot] = as_op(strlen_op);
  slots[host_time_slot] = as_op(time_op);
  slots[host_localtime_slot] = as_op(localtime_op);
  slots[host_get_setting_slot] = as_op(get_setting_op);
}

}  // namespace host_ops
