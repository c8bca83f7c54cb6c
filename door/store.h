// The wall: ten one-liners, oldest first, in memory for one visit and on disk as the text file
// "\ZVK!LINE.DAT" in the host's directory.
#pragma once

#include <cstdint>

namespace door {

constexpr int wall_size = 10;
constexpr int slot_size = 80;  // 79 characters and the zero byte
constexpr int data_path_size = 256;
constexpr const char* data_file_name = "\\ZVK!LINE.DAT";

struct WallStore {
  char slots[wall_size + 1][slot_size] = {};  // slots[1..10] the wall, slots[0] unused
  char entry_buffer[slot_size] = {};          // the new line; slot 11 when the wall moves up
  char data_path[data_path_size] = {};
  bool path_usable = false;  // false when the host's directory leaves no room for the file name
};

extern WallStore wall_store;

// Slot n (1 = oldest, 10 = newest) and slot 11 (entry_buffer).
char* wall_line(int slot);
inline char* entry_buffer() {
  return wall_store.entry_buffer;
}

void load_wall(int16_t line_length);
int16_t read_wall_line(char* slot, int16_t line_length, void* file);
void add_wall_line();
void save_wall();

}  // namespace door
