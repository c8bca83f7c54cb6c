// Loading, reading and rewriting the wall file through the host's file operations. The file is
// read once at entry and rewritten whole after the caller's one new line.

#include "door/store.h"

#include "door/host/host_calls.h"

namespace door {

WallStore wall_store;

namespace {

constexpr int line_end = '\n';

// Room for the directory text: the path buffer less the file name and its zero byte.
constexpr int max_dir_length = data_path_size - 1 - 13;
static_assert(max_dir_length == 242);

bool build_data_path() {
  const char* dir = host_dir();
  if (dir == nullptr || host_strlen(dir) > max_dir_length) return false;
  host_strcpy(wall_store.data_path, dir);
  host_strcat(wall_store.data_path, data_file_name);
  return true;
}

void* open_or_create() {
  void* file = host_fopen(wall_store.data_path, "r");
  if (file != nullptr) return file;
  void* created = host_fopen(wall_store.data_path, "w");
  if (created == nullptr) return nullptr;
  for (int i = 0; i < wall_size; ++i) host_fprintf(created, "\n");
  host_fclose(created);
  return host_fopen(wall_store.data_path, "r");
}

// A stored line longer than the line length keeps its first l characters; the rest of it is
// passed over up to its line end, so the next slot starts with the next line of the file.
void skip_rest_of_line(void* file) {
  for (;;) {
    int16_t c = host_fgetc(file);
    if (host_feof(file) != 0 || (c & 0xFF) == line_end) return;
  }
}

}  // namespace

char* wall_line(int slot) {
  return slot == wall_size + 1 ? wall_store.entry_buffer : wall_store.slots[slot];
}

int16_t read_wall_line(char* slot, int16_t line_length, void* file) {
  host_strcpy(slot, "");
  for (;;) {
    char c[2] = {static_cast<char>(host_fgetc(file) & 0xFF), 0};
    if (host_feof(file) != 0) return 0;
    if (c[0] == line_end) return 1;
    if (host_strlen(slot) >= line_length) {
      skip_rest_of_line(file);
      return 1;
    }
    host_strncat(slot, c, 1);
  }
}

void load_wall(int16_t line_length) {
  wall_store = WallStore{};
  wall_store.path_usable = build_data_path();
  if (!wall_store.path_usable) return;
  void* file = open_or_create();
  if (file == nullptr) return;
  for (int slot = 1; slot <= wall_size; ++slot) read_wall_line(wall_line(slot), line_length, file);
  host_fclose(file);
}

void add_wall_line() {
  for (int i = 1; i <= wall_size; ++i) host_strcpy(wall_line(i), wall_line(i + 1));
  save_wall();
}

void save_wall() {
  if (!wall_store.path_usable) return;
  void* file = host_fopen(wall_store.data_path, "w");
  if (file == nullptr) return;
  for (int slot = 1; slot <= wall_size; ++slot) host_fprintf(file, "%s\n", wall_line(slot));
  host_fclose(file);
}

}  // namespace door
