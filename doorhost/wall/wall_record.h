// The wall's record: every line that was ever on the wall, kept in SQLite beside the ten-line
// file (which stays the door's view). Each line has its text, when it came, author, source
// board, FTN origin and MSGID, whether it came from another board, and for a local line the
// node and the caller's address; a line taken in from the wall afterwards is marked recovered.
// The record also keeps the MSGIDs already taken (so that no post shows twice) and the read
// position of each InterBBS area.
#pragma once

#include <cstddef>

namespace wall_record {

constexpr size_t text_limit = 1024;  // a wall line as the wall file keeps it, and its zero
constexpr size_t name_limit = 72;
constexpr size_t origin_limit = 64;
constexpr size_t msgid_limit = 128;
constexpr size_t peer_limit = 128;
constexpr size_t path_limit = 4096;
// Longest wait for another process's change. Our own writers change the record only under the
// wall's lock, so this waits only for an outside program (a sysop's sqlite3); it is kept short,
// as the wall's lock is held meanwhile and other callers' stores wait for it.
constexpr int busy_timeout_ms = 2'000;
constexpr int newest_limit = 256;  // lines one look at the newest takes at most

struct Line {
  long long id = 0;
  char text[text_limit] = {};  // code page 437
  long long added = 0;         // Unix time it came onto this wall
  long long written = 0;       // the post's own date for a remote line (clocks lie), else added
  char author[name_limit] = {};
  char source[name_limit] = {};
  char origin[origin_limit] = {};  // FTN address, "" when unknown
  char msgid[msgid_limit] = {};    // "" when there is none (yet)
  bool remote = false;
  int node = -1;  // local lines: the node, -1 when the visit had none
  char peer[peer_limit] = {};
  bool hidden = false;     // taken off the wall by the sysop
  bool recovered = false;  // taken in from the wall later: the record missed it when it came
};

// What the last call that failed met: no record, a damaged one (which can be moved aside and
// made again), one another process holds, or anything else.
enum class Trouble { none, missing, damaged, locked, other };
Trouble trouble();

// Opens (or makes) the record at `path`: WAL journal, a busy timeout, the tables. Links in the
// folders above it are followed; the record's own file and its -wal and -shm must not be links.
// A missing record is made whole beside its place and put there in one step, so that no other
// process ever opens one half made. The first open of a file in a process runs SQLite's
// quick_check on it: a damaged record is not opened (trouble() says so). False with
// "record PATH: reason" in `error`, the reason as the sysop sees it: the disk is full, the file
// or the data directory is read-only, the record is locked by PID n, it is damaged.
// open_existing() makes no record where there is none: false, and `missing` set.
// look() is open_existing() for a reader that changes nothing: no tables are made or changed
// (an empty file counts as missing) and the check runs at every look.
bool open(const char* path, char* error, size_t error_size);
bool open_existing(const char* path, bool& missing, char* error, size_t error_size);
bool look(const char* path, bool& missing, char* error, size_t error_size);
// Makes a new, empty record at `path`, where no file may be, and opens it: for a record that is
// built before it is put in its place.
bool make_at(const char* path, char* error, size_t error_size);
// Whether the last open made the record (there was none).
bool made();
// Closes the record once everything is in its own file (nothing left in its -wal), for one
// that is to be moved; false with `error` (the disk is full, say), and closed all the same.
bool close_whole(char* error, size_t error_size);
void close();
bool is_open();
// Whether the file at the record's path is no longer the one open: it was moved aside (and
// made again) by another process since.
bool moved();
// After moved(): the record now at the same path opened in its place (none: false, `missing`).
bool reopen_if_moved(bool& missing, char* error, size_t error_size);
// How long a change waits for another process's (busy_timeout_ms unless told).
void set_busy_timeout_ms(int ms);
const char* path();
// The record's file as the last open found it, the links of the folders above it resolved.
const char* file();

// One write transaction at a time (BEGIN IMMEDIATE). rollback() is quiet and safe to repeat.
bool begin(char* error, size_t error_size);
bool commit(char* error, size_t error_size);
void rollback();

// Adds `line` and sets its id.
bool add(Line& line, char* error, size_t error_size);
// Gives a local line its MSGID once its post is written.
bool set_msgid(long long id, const char* msgid, char* error, size_t error_size);
// Takes a MSGID into the set of those seen; `fresh` is false when it was there already.
bool take_msgid(const char* msgid, bool& fresh, char* error, size_t error_size);

// The read position of `area` (0 when none was kept yet), and its update.
bool position(const char* area, unsigned long long& value, char* error, size_t error_size);
bool set_position(const char* area, unsigned long long value, char* error, size_t error_size);

// Up to `count` lines, the newest first, hidden ones left out unless `with_hidden`. The number
// given, or -1 with `error`.
int newest(Line* out, int count, bool with_hidden, char* error, size_t error_size);

bool hide(long long id, char* error, size_t error_size);

// How many lines the record holds, hidden ones too; -1 with `error`.
long long count(char* error, size_t error_size);

// For a record made again in place of a damaged one: the open record takes every MSGID and
// read position that can still be read from the record at `damaged` (read only, never
// changed); how many of each came over.
void salvage(const char* damaged, int& msgids, int& positions);

// Finds the record's line for each of `count` wall lines (the oldest first): going from the
// newest wall line up, each takes the newest visible record line with its text that is older
// than the one the wall line below it took. A recovered line came into the record after the
// lines around it, so it is found by its text alone, by a wall line that found nothing so. `cut`
// is the length the wall lines were cut to (0: not cut), so that a cut line still finds its
// whole text. Empty lines find nothing. `found[i]` tells whether `out[i]` holds one.
bool match(const char* const* lines, int count, size_t cut, Line* out, bool* found, char* error,
           size_t error_size);

}  // namespace wall_record
