// A fresh temporary directory per test, removed with everything in it afterwards, and small
// helpers to read and write whole files there.
#pragma once

#include <string>
#include <vector>

namespace temp_dir {

std::string make();  // a new directory under $TMPDIR or /tmp
void remove(const std::string& dir);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
int count_entries(const std::string& dir);
std::vector<std::string> names(const std::string& dir);  // the entries' names, sorted
// A file or directory made read-only even for root (the immutable flag), or made writable again;
// for others its mode is enough. False when the file system has no such flag.
bool set_read_only(const std::string& path, bool on);
// Waits (five seconds at most) until a process other than this one has the file open, as /proc
// shows its descriptors: the moment a tool or a child began to wait on a lock file. False when
// none did in time.
bool wait_until_open_elsewhere(const std::string& path);

// A visit's folders for a test: a fresh directory, and below it the paths of the wall's data
// folder, the nodes' run folder and the wall file (only the directory is made).
struct VisitFolders {
  std::string dir, data, run, wall;
  bool make_folders();  // false when no directory could be made
  void remove_folders();
};

}  // namespace temp_dir
