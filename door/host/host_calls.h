// Typed calls of the host operations: each one fetches its slot from host_slot_table and calls
// it with the slot's signature. The door reaches the world through these and nothing else.
#pragma once

#include <cstdint>

#include "door/host/host_slots.h"

extern "C" {
extern host_op host_slot_table[host_slot_count];
extern void* host_var_table[host_var_count];
}

namespace door {

template <typename Fn>
inline Fn slot(int number) {
  return reinterpret_cast<Fn>(host_slot_table[number]);
}

inline void* host_fopen(const char* path, const char* mode) {
  return slot<host_fopen_fn>(host_fopen_slot)(path, mode);
}
inline void host_fclose(void* file) {
  slot<host_fclose_fn>(host_fclose_slot)(file);
}
inline int16_t host_fgetc(void* file) {
  return slot<host_fgetc_fn>(host_fgetc_slot)(file);
}
template <typename... Values>
inline int16_t host_printf(const char* format, Values... values) {
  return slot<host_printf_fn>(host_printf_slot)(format, values...);
}
template <typename... Values>
inline int16_t host_fprintf(void* file, const char* format, Values... values) {
  return slot<host_fprintf_fn>(host_fprintf_slot)(file, format, values...);
}
template <typename... Values>
inline int16_t host_sprintf(char* buffer, const char* format, Values... values) {
  return slot<host_sprintf_fn>(host_sprintf_slot)(buffer, format, values...);
}
inline int16_t host_feof(void* file) {
  return slot<host_feof_fn>(host_feof_slot)(file);
}
inline int16_t host_atoi(const char* text) {
  return slot<host_atoi_fn>(host_atoi_slot)(text);
}
inline int16_t host_rand() {
  return slot<host_rand_fn>(host_rand_slot)();
}
inline char* host_strcpy(char* buffer, const char* text) {
  return slot<host_strcpy_fn>(host_strcpy_slot)(buffer, text);
}
inline char* host_strcat(char* buffer, const char* text) {
  return slot<host_strcat_fn>(host_strcat_slot)(buffer, text);
}
inline char* host_strncat(char* buffer, const char* text, uint16_t count) {
  return slot<host_strncat_fn>(host_strncat_slot)(buffer, text, count);
}
inline int16_t host_strlen(const char* text) {
  return slot<host_strlen_fn>(host_strlen_slot)(text);
}
inline int32_t host_time(int32_t* out) {
  return slot<host_time_fn>(host_time_slot)(out);
}
inline host_tm* host_localtime(const int32_t* time) {
  return slot<host_localtime_fn>(host_localtime_slot)(time);
}
inline void host_delay(uint32_t milliseconds) {
  slot<host_delay_fn>(host_delay_slot)(milliseconds);
}
inline void host_input(char* buffer, int16_t maximum, uint16_t mode) {
  slot<host_input_fn>(host_input_slot)(buffer, maximum, mode);
}
inline int16_t host_install_handler(int16_t kind, host_key_handler handler, void* data) {
  return slot<host_install_handler_fn>(host_install_handler_slot)(kind, handler, data);
}
inline void host_announce(const char* name, const char* extra) {
  slot<host_announce_fn>(host_announce_slot)(name, extra);
}
inline uint8_t host_poll_key() {
  return slot<host_poll_key_fn>(host_poll_key_slot)();
}
inline void host_clear_eol() {
  slot<host_clear_eol_fn>(host_clear_eol_slot)();
}
inline int16_t host_get_setting(const char* source, const char* key, char* buffer,
                                int16_t maximum) {
  return slot<host_get_setting_fn>(host_get_setting_slot)(source, key, buffer, maximum);
}

// The caller's user record and the data directory, as the host put them in the variable table.
inline const uint8_t* host_user() {
  return static_cast<const uint8_t*>(host_var_table[host_user_var]);
}
inline const char* host_dir() {
  return static_cast<const char*>(host_var_table[host_dir_var]);
}

// Ends the visit from any depth: control returns to the plug-in entry, which hands 0 to the host.
[[noreturn]] void leave_to_host();

}  // namespace door
