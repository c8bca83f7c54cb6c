// The binding between a host and the door: the numbered operation slots and variable entries
// that the door uses, each with its call signature and what the door relies on. A host fills
// host_slot_table and host_var_table before it calls pex_main; every other slot stays empty.
#pragma once

#include <cstdint>

// What a plug-in exports, by these names (C linkage).
constexpr const char* pex_slot_table_symbol = "host_slot_table";
constexpr const char* pex_var_table_symbol = "host_var_table";
constexpr const char* pex_entry_symbol = "pex_main";

constexpr int host_slot_count = 256;
constexpr int host_var_count = 36;

using host_op = void (*)();
using pex_entry_fn = int16_t (*)(int16_t argc, char** argv);

// Variable entries.
constexpr int host_user_var = 0;  // caller's user record; user_flags is the uint32 at byte 608
constexpr int host_dir_var = 14;  // directory of the data file, no trailing backslash
constexpr int host_user_flags_offset = 608;
constexpr int host_user_record_size = 1024;

// What host_localtime hands back; the door reads only `second`.
struct host_tm {
  int16_t second;  // 0-59
  int16_t minute;
  int16_t hour;
  int16_t day;
  int16_t month;
  int16_t year;
  int16_t weekday;
  int16_t yearday;
  int16_t dst;
};

using host_key_handler = int16_t (*)(int16_t key_code);
constexpr int16_t host_handler_keyboard = 6;  // kind: called with each key code, answer 1 = taken
constexpr uint16_t host_input_plain = 128;    // mode of host_input: one plain echoed line

// slot  name                   signature                                          the door relies
// on
constexpr int host_fopen_slot =
    9;  // path, mode -> handle       "r" on a missing file gives null; "w" creates or empties
using host_fopen_fn = void* (*)(const char* path, const char* mode);
constexpr int host_fclose_slot = 16;  // handle
using host_fclose_fn = void (*)(void* file);
constexpr int host_fgetc_slot = 18;  // handle -> 16-bit         low byte = next character
using host_fgetc_fn = int16_t (*)(void* file);
constexpr int host_printf_slot = 27;  // format, values           bytes reach the terminal unchanged
using host_printf_fn = int16_t (*)(const char* format, ...);
constexpr int host_fprintf_slot = 28;  // handle, format, values
using host_fprintf_fn = int16_t (*)(void* file, const char* format, ...);
constexpr int host_sprintf_slot = 31;  // buffer, format, values
using host_sprintf_fn = int16_t (*)(char* buffer, const char* format, ...);
constexpr int host_feof_slot = 38;  // handle -> 16-bit           nonzero once a read met the end
using host_feof_fn = int16_t (*)(void* file);
constexpr int host_atoi_slot = 73;  // text -> signed 16-bit      empty text gives 0
using host_atoi_fn = int16_t (*)(const char* text);
constexpr int host_rand_slot = 76;  // -> 16-bit                  never negative
using host_rand_fn = int16_t (*)();
constexpr int host_strcpy_slot = 89;  // buffer, text
using host_strcpy_fn = char* (*)(char* buffer, const char* text);
constexpr int host_strcat_slot = 91;  // buffer, text
using host_strcat_fn = char* (*)(char* buffer, const char* text);
constexpr int host_strncat_slot = 92;  // buffer, text, count      at most count characters
using host_strncat_fn = char* (*)(char* buffer, const char* text, uint16_t count);
constexpr int host_strlen_slot = 105;  // text -> 16-bit
using host_strlen_fn = int16_t (*)(const char* text);
constexpr int host_time_slot = 118;  // null -> 32-bit            passed on only
using host_time_fn = int32_t (*)(int32_t* out);
constexpr int host_localtime_slot = 122;  // time -> record        first 16-bit field = second, 0-59
using host_localtime_fn = host_tm* (*)(const int32_t* time);
constexpr int host_delay_slot = 127;  // milliseconds             returns after the pause
using host_delay_fn = void (*)(uint32_t milliseconds);
constexpr int host_input_slot =
    134;  // buffer, maximum, mode    one echoed line, at most maximum, empty if nothing typed
using host_input_fn = void (*)(char* buffer, int16_t maximum, uint16_t mode);
constexpr int host_install_handler_slot = 146;  // kind, handler, data   handler gets each key code
using host_install_handler_fn = int16_t (*)(int16_t kind, host_key_handler handler, void* data);
constexpr int host_announce_slot = 160;  // name, extra          nothing
using host_announce_fn = void (*)(const char* name, const char* extra);
constexpr int host_poll_key_slot = 179;  // -> 8-bit               never waits; 0 = none
using host_poll_key_fn = uint8_t (*)();
constexpr int host_clear_eol_slot = 192;  // none                  blanks to the end of the row
using host_clear_eol_fn = void (*)();
constexpr int host_get_setting_slot =
    193;  // source, key, buffer, maximum   value text, empty when absent
using host_get_setting_fn = int16_t (*)(const char* source, const char* key, char* buffer,
                                        int16_t maximum);

// Every slot the door calls; a host must fill all of them.
constexpr int host_slots_used[] = {
    host_fopen_slot,       host_fclose_slot,   host_fgetc_slot,
    host_printf_slot,      host_fprintf_slot,  host_sprintf_slot,
    host_feof_slot,        host_atoi_slot,     host_rand_slot,
    host_strcpy_slot,      host_strcat_slot,   host_strncat_slot,
    host_strlen_slot,      host_time_slot,     host_localtime_slot,
    host_delay_slot,       host_input_slot,    host_install_handler_slot,
    host_announce_slot,    host_poll_key_slot, host_clear_eol_slot,
    host_get_setting_slot,
};
static_assert(sizeof(host_slots_used) / sizeof(host_slots_used[0]) == 22);
