// Reading the settings: each key through host_get_setting with its read limit, numbers through
// host_atoi, the centring flag by length alone.

#include "door/settings.h"

#include "door/host/host_calls.h"

namespace door {

DoorSettings door_settings;

namespace {

char number_text[number_buffer_size];

int16_t read_number(const char* source, const char* key) {
  host_get_setting(source, key, number_text, number_read_limit);
  return host_atoi(number_text);
}

void read_label(const char* source, const char* key, char* label) {
  host_get_setting(source, key, label, label_read_limit);
}

// Every stored line and the entry buffer hold at most 79 characters, so the line length must
// never ask for more; a negative length means no characters at all.
int16_t held_line_length(int16_t l) {
  if (l < 0) return 0;
  if (l > max_line_length) return max_line_length;
  return l;
}

}  // namespace

void read_settings(const char* source) {
  door_settings = DoorSettings{};
  door_settings.x = read_number(source, "x");
  door_settings.y = read_number(source, "y");
  door_settings.c = read_number(source, "c");
  door_settings.l = held_line_length(read_number(source, "l"));
  host_get_setting(source, "center", number_text, number_read_limit);
  door_settings.center = host_strlen(number_text) != 0 ? 1 : 0;
  door_settings.m_x = read_number(source, "m_x");
  door_settings.m_y = read_number(source, "m_y");
  read_label(source, "m_1", door_settings.m_1);
  read_label(source, "m_2", door_settings.m_2);
  read_label(source, "m_3", door_settings.m_3);
  door_settings.m_tc = read_number(source, "m_tc");
  door_settings.m_tb = read_number(source, "m_tb");
  door_settings.m_nc = read_number(source, "m_nc");
  door_settings.m_nb = read_number(source, "m_nb");
}

}  // namespace door
