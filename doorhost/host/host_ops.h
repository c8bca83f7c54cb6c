// The host operations that need neither the terminal nor the clock of a session: DOS text-mode
// files, C strings, numbers, time, and the settings source. doorhost serves the door with them,
// and so does every test host, so that files and settings behave the same everywhere.
#pragma once

#include <cstdint>

#include "door/host/host_slots.h"

namespace host_ops {

void* fopen_op(const char* path, const char* mode);
void fclose_op(void* file);
int16_t fgetc_op(void* file);
int16_t fprintf_op(void* file, const char* format, ...);
int16_t sprintf_op(char* buffer, const char* format, ...);
int16_t feof_op(void* file);
int16_t atoi_op(const char* text);
int16_t rand_op();
char* strcpy_op(char* buffer, const char* text);
char* strcat_op(char* buffer, const char* text);
char* strncat_op(char* buffer, const char* text, uint16_t count);
int16_t strlen_op(const char* text);
int32_t time_op(int32_t* out);
host_tm* localtime_op(const int32_t* time);
int16_t get_setting_op(const char* source, const char* key, char* buffer, int16_t maximum);
void fill_common(host_op* slots);  // puts all of the above into their slots
void end_visit();                  // closes what a visit left open; an open "w" file is discarded

// host_sprintf is handed no buffer size; the door only formats short cursor sequences into it,
// so the host writes at most this many bytes, the zero byte included.
constexpr int sprintf_limit = 256;

// Starts the generator behind rand_op; a session starts it once from the clock.
void start_rand(uint32_t start);

}  // namespace host_ops
