// The record in SQLite: one connection per process, every statement prepared once at open and
// bound for each use. Texts of the wall are code page 437 bytes and are kept as blobs, so that
// no byte is changed on the way in or out.

#include "doorhost/wall/wall_record.h"

#include <fcntl.h>
#include <limits.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "doorhost/host/dos_file.h"
#include "doorhost/wall/lock_holder.h"

namespace wall_record {
namespace {

// Version 1 made the three tables; version 2 marks the lines taken in from the wall later. A
// record of an older version is brought up at its first open by a writer; a doorhost that
// knows only an older version still reads and adds to a newer record.
constexpr int schema_version = 2;
constexpr const char* tables =
    "CREATE TABLE IF NOT EXISTS lines("
    " id INTEGER PRIMARY KEY,"
    " text BLOB NOT NULL,"
    " added INTEGER NOT NULL,"
    " written INTEGER NOT NULL,"
    " author BLOB NOT NULL DEFAULT x'',"
    " source BLOB NOT NULL DEFAULT x'',"
    " origin TEXT NOT NULL DEFAULT '',"
    " msgid TEXT NOT NULL DEFAULT '',"
    " remote INTEGER NOT NULL DEFAULT 0,"
    " node INTEGER NOT NULL DEFAULT -1,"
    " peer TEXT NOT NULL DEFAULT '',"
    " hidden INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS seen(msgid TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS positions(area TEXT PRIMARY KEY, position INTEGER NOT NULL)"
    " WITHOUT ROWID;";
constexpr const char* recovered_column =
    "ALTER TABLE lines ADD COLUMN recovered INTEGER NOT NULL DEFAULT 0;";

constexpr const char* line_columns =
    "id, text, added, written, author, source, origin, msgid, remote, node, peer, hidden";
constexpr int check_findings = 8;  // quick_check stops after this many
constexpr size_t finding_limit = 512;
constexpr size_t statement_limit = 512;
constexpr const char* own_files[] = {"", "-wal", "-shm"};

enum Statement {
  begin_statement,
  commit_statement,
  rollback_statement,
  add_statement,
  set_msgid_statement,
  take_msgid_statement,
  position_statement,
  set_position_statement,
  newest_visible_statement,
  newest_all_statement,
  hide_statement,
  count_statement,
  statement_count
};

// How an open treats the file: makes one when missing, only opens one that is there, looks
// without changing anything, or makes a new one where none may be.
enum class Mode { make, existing, look, fresh };

struct Record {
  sqlite3* db = nullptr;
  sqlite3_stmt* statements[statement_count] = {};
  char path[path_limit] = {};  // as given, for messages
  char real[path_limit] = {};  // with the links of the folders above resolved
  int version = 0;
  bool in_transaction = false;
  bool made = false;  // by the last open
  int busy_ms = busy_timeout_ms;
  Trouble trouble = Trouble::none;
  unsigned temp_counter = 0;
  Line window[newest_limit];  // match()'s look at the newest lines
  bool taken[newest_limit] = {};
};

Record record;

// The file that passed quick_check in this process; a fork checks again.
struct Checked {
  pid_t pid = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

Checked checked;

// Whether the process can write `path`, or make files in the folder of `path`.
bool writable(const char* path) {
  return access(path, W_OK) == 0;
}

void folder_of(const char* path, char* out, size_t out_size) {
  std::snprintf(out, out_size, "%s", path);
  char* slash = std::strrchr(out, '/');
  if (slash == nullptr) {
    std::snprintf(out, out_size, ".");
  } else if (slash == out) {
    out[1] = '\0';
  } else {
    *slash = '\0';
  }
}

// Why a write was refused, as the sysop sees it.
void read_only_cause(int system, const char* detail, char* cause, size_t cause_size) {
  char folder[path_limit];
  folder_of(record.real, folder, sizeof folder);
  if (access(record.real, F_OK) == 0 && !writable(record.real)) {
    std::snprintf(cause, cause_size, "the file is read-only");
    return;
  }
  if (!writable(folder)) {
    std::snprintf(cause, cause_size, "the data directory is read-only");
    return;
  }
  for (const char* suffix : own_files) {
    char own[path_limit + 8];
    std::snprintf(own, sizeof own, "%s%s", record.real, suffix);
    if (suffix[0] != '\0' && access(own, F_OK) == 0 && !writable(own)) {
      std::snprintf(cause, cause_size, "its %s is read-only", suffix + 1);
      return;
    }
  }
  std::snprintf(cause, cause_size, "%s", system != 0 ? std::strerror(system) : detail);
}

void describe_on(sqlite3* db, int code, const char* what, char* error, size_t error_size) {
  int primary = code & 0xFF;
  int system = db != nullptr ? sqlite3_system_errno(db) : 0;
  const char* detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  char cause[finding_limit];
  record.trouble = Trouble::other;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    record.trouble = Trouble::locked;
    char shm[path_limit + 8];
    std::snprintf(shm, sizeof shm, "%s-shm", record.real);
    pid_t pid = lock_holder::holder(shm);
    if (pid == 0) pid = lock_holder::holder(record.real);
    char who[96];
    lock_holder::describe(pid, who, sizeof who);
    std::snprintf(
        cause, sizeof cause, "the database stayed locked by another process%s%s%s for %.1f s",
        who[0] != '\0' ? " (" : "", who, who[0] != '\0' ? ")" : "", record.busy_ms / 1000.0);
  } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    record.trouble = Trouble::damaged;
    checked = Checked{};
    std::snprintf(cause, sizeof cause, "the file is damaged or not a wall record (%s)", detail);
  } else if (primary == SQLITE_FULL || system == ENOSPC) {
    std::snprintf(cause, sizeof cause, "the disk is full");
  } else if (system == EDQUOT) {
    std::snprintf(cause, sizeof cause, "the disk quota is used up");
  } else if (system == EROFS) {
    std::snprintf(cause, sizeof cause, "the file system is mounted read-only");
  } else if (primary == SQLITE_READONLY || primary == SQLITE_PERM || primary == SQLITE_CANTOPEN ||
             system == EACCES || system == EPERM) {
    read_only_cause(system, detail, cause, sizeof cause);
  } else if (primary == SQLITE_IOERR && system != 0) {
    std::snprintf(cause, sizeof cause, "disk I/O error (%s)", std::strerror(system));
  } else {
    std::snprintf(cause, sizeof cause, "%s", detail);
  }
  std::snprintf(error, error_size, "record %s: %s: %s", record.path, what, cause);
}

void describe(int code, const char* what, char* error, size_t error_size) {
  describe_on(record.db, code, what, error, error_size);
}

bool prepare_all(char* error, size_t error_size) {
  // A record of version 1 that is only looked at has no column for recovered lines.
  const char* recovered = record.version >= 2 ? "recovered" : "0";
  static char newest_visible[statement_limit];
  static char newest_all[statement_limit];
  static char add[statement_limit];
  std::snprintf(newest_visible, sizeof newest_visible,
                "SELECT %s, %s FROM lines WHERE hidden = 0 ORDER BY id DESC LIMIT ?1", line_columns,
                recovered);
  std::snprintf(newest_all, sizeof newest_all, "SELECT %s, %s FROM lines ORDER BY id DESC LIMIT ?1",
                line_columns, recovered);
  std::snprintf(add, sizeof add,
                "INSERT INTO lines(text, added, written, author, source, origin, msgid, remote, "
                "node, peer%s) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10%s)",
                record.version >= 2 ? ", recovered" : "", record.version >= 2 ? ", ?11" : "");
  const char* texts[statement_count] = {};
  texts[begin_statement] = "BEGIN IMMEDIATE";
  texts[commit_statement] = "COMMIT";
  texts[rollback_statement] = "ROLLBACK";
  texts[add_statement] = add;
  texts[set_msgid_statement] = "UPDATE lines SET msgid = ?2 WHERE id = ?1";
  texts[take_msgid_statement] = "INSERT OR IGNORE INTO seen(msgid) VALUES(?1)";
  texts[position_statement] = "SELECT position FROM positions WHERE area = ?1";
  texts[set_position_statement] = "INSERT OR REPLACE INTO positions(area, position) VALUES(?1, ?2)";
  texts[newest_visible_statement] = newest_visible;
  texts[newest_all_statement] = newest_all;
  texts[hide_statement] = "UPDATE lines SET hidden = 1 WHERE id = ?1";
  texts[count_statement] = "SELECT count(*) FROM lines";
  for (int i = 0; i < statement_count; ++i) {
    int code = sqlite3_prepare_v3(record.db, texts[i], -1, SQLITE_PREPARE_PERSISTENT,
                                  &record.statements[i], nullptr);
    if (code != SQLITE_OK) {
      describe(code, "cannot prepare its statements", error, error_size);
      return false;
    }
  }
  return true;
}

// Runs a prepared statement to its end; the statement is reset and its bindings cleared.
bool run(Statement which, const char* what, char* error, size_t error_size) {
  sqlite3_stmt* statement = record.statements[which];
  int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (code == SQLITE_DONE || code == SQLITE_ROW) return true;
  describe(code, what, error, error_size);
  return false;
}

bool check_open(char* error, size_t error_size) {
  if (record.db != nullptr) return true;
  record.trouble = Trouble::other;
  std::snprintf(error, error_size, "the wall's record is not open");
  return false;
}

void bind_blob(sqlite3_stmt* statement, int index, const char* text) {
  sqlite3_bind_blob(statement, index, text, static_cast<int>(std::strlen(text)), SQLITE_STATIC);
}

void bind_text(sqlite3_stmt* statement, int index, const char* text) {
  sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
}

void column_copy(sqlite3_stmt* statement, int column, char* out, size_t out_size) {
  const void* bytes = sqlite3_column_blob(statement, column);
  size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, column));
  if (length >= out_size) length = out_size - 1;
  if (bytes != nullptr && length > 0) std::memcpy(out, bytes, length);
  out[length] = '\0';
  for (size_t i = 0; i < length; ++i) {
    if (out[i] == '\0') out[i] = ' ';  // never cut a text short on a zero byte
  }
}

void read_line(sqlite3_stmt* statement, Line& line) {
  line = Line{};
  line.id = sqlite3_column_int64(statement, 0);
  column_copy(statement, 1, line.text, sizeof line.text);
  line.added = sqlite3_column_int64(statement, 2);
  line.written = sqlite3_column_int64(statement, 3);
  column_copy(statement, 4, line.author, sizeof line.author);
  column_copy(statement, 5, line.source, sizeof line.source);
  column_copy(statement, 6, line.origin, sizeof line.origin);
  column_copy(statement, 7, line.msgid, sizeof line.msgid);
  line.remote = sqlite3_column_int(statement, 8) != 0;
  line.node = sqlite3_column_int(statement, 9);
  column_copy(statement, 10, line.peer, sizeof line.peer);
  line.hidden = sqlite3_column_int(statement, 11) != 0;
  line.recovered = sqlite3_column_int(statement, 12) != 0;
}

// Whether a record text is what a wall line shows: the same, or its start when cut there.
bool shows(const char* record_text, const char* wall_line, size_t cut) {
  size_t length = std::strlen(wall_line);
  if (std::strncmp(record_text, wall_line, length) != 0) return false;
  return record_text[length] == '\0' || (cut > 0 && length >= cut);
}

int read_version(sqlite3* db, int& version) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  if (code != SQLITE_OK) return code;
  code = sqlite3_step(statement);
  if (code == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
}

// The tables brought up to this version in one change, the version read again inside it, since
// another process may have done it meanwhile. Nothing is written to a record that has them.
int bring_up(sqlite3* db, int& version) {
  if (version >= schema_version) return SQLITE_OK;
  int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) code = read_version(db, version);
  if (code == SQLITE_OK && version < 1) code = sqlite3_exec(db, tables, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK && version < 2)
    code = sqlite3_exec(db, recovered_column, nullptr, nullptr, nullptr);
  if (code == SQLITE_OK && version < schema_version) {
    char set[64];
    std::snprintf(set, sizeof set, "PRAGMA user_version = %d", schema_version);
    code = sqlite3_exec(db, set, nullptr, nullptr, nullptr);
  }
  if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    int kept = code;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return kept;
  }
  version = schema_version;
  return SQLITE_OK;
}

// SQLite's quick_check over the whole file, once per file and process unless `always`: the
// findings, or true.
bool check_once(bool always, char* error, size_t error_size) {
  struct stat info {};
  bool known = stat(record.real, &info) == 0;
  if (!always && known && checked.pid == getpid() && checked.device == info.st_dev &&
      checked.inode == info.st_ino)
    return true;
  char query[48];
  std::snprintf(query, sizeof query, "PRAGMA quick_check(%d)", check_findings);
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(record.db, query, -1, &statement, nullptr);
  char findings[finding_limit] = {};
  size_t length = 0;
  int found = 0;
  bool good = false;
  while (code == SQLITE_OK || code == SQLITE_ROW) {
    code = sqlite3_step(statement);
    if (code != SQLITE_ROW) break;
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    if (text == nullptr) continue;
    if (found == 0 && std::strcmp(text, "ok") == 0) {
      good = true;
      continue;
    }
    // A row may hold several findings, one a line, under a heading of which database it is.
    for (const char* at = text; *at != '\0';) {
      size_t size = std::strcspn(at, "\n");
      bool heading = std::strncmp(at, "*** ", 4) == 0;
      if (!heading && size > 0 && found++ < 2 && length + 1 < sizeof findings)
        length +=
            static_cast<size_t>(std::snprintf(findings + length, sizeof findings - length, "%s%.*s",
                                              length > 0 ? "; " : "", static_cast<int>(size), at));
      at += size;
      if (*at == '\n') ++at;
    }
  }
  int primary = code & 0xFF;
  sqlite3_finalize(statement);
  if (code != SQLITE_DONE && primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) {
    describe(code, "cannot check it", error, error_size);
    return false;
  }
  if (good && found == 0 && code == SQLITE_DONE) {
    if (known) checked = Checked{getpid(), info.st_dev, info.st_ino};
    return true;
  }
  if (found == 0) std::snprintf(findings, sizeof findings, "%s", sqlite3_errmsg(record.db));
  record.trouble = Trouble::damaged;
  checked = Checked{};
  std::snprintf(error, error_size, "record %s: it is damaged: %s%s", record.path, findings,
                found > 2 ? " (and more)" : "");
  return false;
}

// The record's path with the links of the folders above it resolved, so that SQLite, which
// refuses a link anywhere in a path it is told not to follow, refuses only a link in the
// record's own place. False when the folder cannot be found (`gone` then tells ENOENT).
bool resolve(const char* path, bool& gone, char* error, size_t error_size) {
  gone = false;
  char folder[path_limit];
  folder_of(path, folder, sizeof folder);
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  char resolved[PATH_MAX];
  if (realpath(folder, resolved) == nullptr) {
    gone = errno == ENOENT;
    std::snprintf(error, error_size, "record %s: cannot reach its folder %s: %s", path, folder,
                  std::strerror(errno));
    record.trouble = gone ? Trouble::missing : Trouble::other;
    return false;
  }
  int made = std::snprintf(record.real, sizeof record.real, "%s/%s",
                           std::strcmp(resolved, "/") == 0 ? "" : resolved, name);
  if (made < 0 || static_cast<size_t>(made) >= sizeof record.real) {
    std::snprintf(error, error_size, "record %s: the path is too long", path);
    record.trouble = Trouble::other;
    return false;
  }
  return true;
}

// The record's file and its -wal and -shm are regular files where they are: a link there could
// send a write elsewhere. Whether the record's file is there.
bool own_files_ok(bool& exists, char* error, size_t error_size) {
  exists = false;
  for (const char* suffix : own_files) {
    char own[path_limit + 8];
    std::snprintf(own, sizeof own, "%s%s", record.real, suffix);
    struct stat info {};
    if (lstat(own, &info) != 0) continue;
    if (suffix[0] == '\0') exists = true;
    const char* wrong = S_ISLNK(info.st_mode)    ? "is a symbolic link"
                        : !S_ISREG(info.st_mode) ? "is not a regular file"
                                                 : nullptr;
    if (wrong == nullptr) continue;
    record.trouble = Trouble::other;
    char which[16];
    std::snprintf(which, sizeof which, "%s%s", suffix[0] != '\0' ? "its " : "it",
                  suffix[0] != '\0' ? suffix + 1 : "");
    std::snprintf(error, error_size,
                  "record %s: %s %s; the record and its -wal and -shm must be files of the data "
                  "directory",
                  record.path, which, wrong);
    return false;
  }
  return true;
}

// Everything in the -wal copied into the record's own file and the -wal emptied, so that the
// file alone is the whole record; a disk that fills up meanwhile is told, not lost.
int settle(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &statement, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(statement);
  if (code == SQLITE_ROW) {
    bool whole = sqlite3_column_int(statement, 0) == 0 &&
                 sqlite3_column_int(statement, 1) == sqlite3_column_int(statement, 2);
    code = whole ? SQLITE_OK : SQLITE_BUSY;
  }
  sqlite3_finalize(statement);
  return code;
}

// A new record with its tables at `path`, closed again so that it is whole in its one file.
bool build_empty(const char* path, char* error, size_t error_size) {
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(
      path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (code == SQLITE_OK)
    code = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  int version = 0;
  if (code == SQLITE_OK) code = bring_up(db, version);
  if (code == SQLITE_OK) code = settle(db);
  if (code != SQLITE_OK) describe_on(db, code, "cannot make it", error, error_size);
  return sqlite3_close(db) == SQLITE_OK && code == SQLITE_OK;
}

void remove_with_own(const char* path) {
  for (const char* suffix : own_files) {
    char own[path_limit + 48];
    std::snprintf(own, sizeof own, "%s%s", path, suffix);
    unlink(own);
  }
}

// A missing record is made beside its place and put there only if its place is still free, so
// that a process opening it meanwhile finds none or a whole one, never one half made.
bool make_whole(char* error, size_t error_size) {
  dos_file::remove_stale_temps(record.real);
  char temp[path_limit + 32];
  std::snprintf(temp, sizeof temp, "%s.%ld-%u.tmp", record.real, static_cast<long>(getpid()),
                ++record.temp_counter);
  remove_with_own(temp);
  if (!build_empty(temp, error, error_size)) {
    remove_with_own(temp);
    return false;
  }
  // Made by root (a sysop's tool under sudo), it belongs to the data directory's owner, as
  // SQLite gives root's -wal and -shm to the record's owner: the service must write it.
  char folder[path_limit];
  folder_of(record.real, folder, sizeof folder);
  struct stat owner {};
  if (geteuid() == 0 && stat(folder, &owner) == 0 && lchown(temp, owner.st_uid, owner.st_gid) != 0)
    std::fprintf(stderr,
                 "doorhost: warning: record %s: cannot give it to the data directory's "
                 "owner: %s\n",
                 record.path, std::strerror(errno));
  // In a group-writable data directory it is the group's, with read and write for it.
  dos_file::fit_to_dir(temp);
  bool placed = renameat2(AT_FDCWD, temp, AT_FDCWD, record.real, RENAME_NOREPLACE) == 0;
  int why = errno;
  if (!placed && why != EEXIST) {
    // A file system without the no-replace rename: a hard link is as safe.
    placed = link(temp, record.real) == 0;
    why = errno;
  }
  remove_with_own(temp);
  if (placed || why == EEXIST) return true;  // made by another process meanwhile: that one
  record.trouble = Trouble::other;
  std::snprintf(error, error_size, "record %s: cannot put it in place: %s", record.path,
                why == ENOSPC ? "the disk is full" : std::strerror(why));
  return false;
}

bool fail_open(char* error, size_t error_size, int code, const char* what) {
  if (code != SQLITE_OK) describe(code, what, error, error_size);
  close();
  return false;
}

bool open_with(const char* path, Mode mode, bool& missing, char* error, size_t error_size) {
  close();
  missing = false;
  record.made = false;
  record.trouble = Trouble::none;
  std::snprintf(record.path, sizeof record.path, "%s", path);
  bool gone = false;
  if (!resolve(path, gone, error, error_size)) {
    missing = gone && mode != Mode::make && mode != Mode::fresh;
    return false;
  }
  bool exists = false;
  if (!own_files_ok(exists, error, error_size)) return false;
  if (mode == Mode::fresh && exists) {
    record.trouble = Trouble::other;
    std::snprintf(error, error_size, "record %s: a file is in its place already", record.path);
    return false;
  }
  if (!exists && (mode == Mode::existing || mode == Mode::look)) {
    missing = true;
    record.trouble = Trouble::missing;
    std::snprintf(error, error_size, "record %s: there is none yet", record.path);
    return false;
  }
  if (!exists && mode == Mode::make && !make_whole(error, error_size)) return false;
  record.made = !exists;
  int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (mode == Mode::fresh ? SQLITE_OPEN_CREATE : 0);
  int code = sqlite3_open_v2(record.real, &record.db, flags, nullptr);
  if (code != SQLITE_OK) return fail_open(error, error_size, code, "cannot open it");
  sqlite3_busy_timeout(record.db, record.busy_ms);
  sqlite3_extended_result_codes(record.db, 1);
  if (mode == Mode::look)
    code = sqlite3_exec(record.db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) code = read_version(record.db, record.version);
  if (code != SQLITE_OK) return fail_open(error, error_size, code, "cannot read it");
  if (mode == Mode::look && record.version == 0) {
    // An empty file (an sqlite3 shell opened the name, say): a visit makes its tables.
    missing = true;
    record.trouble = Trouble::missing;
    std::snprintf(error, error_size, "record %s: it holds no tables yet", record.path);
    return fail_open(error, error_size, SQLITE_OK, "");
  }
  // The check comes before anything is written: a damaged record is not changed at all.
  if (mode != Mode::fresh && !check_once(mode == Mode::look, error, error_size))
    return fail_open(error, error_size, SQLITE_OK, "");
  if (mode != Mode::look) {
    code = sqlite3_exec(record.db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
      code = sqlite3_exec(record.db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return fail_open(error, error_size, code, "cannot read it");
    code = bring_up(record.db, record.version);
    if (code != SQLITE_OK) return fail_open(error, error_size, code, "cannot make its tables");
  }
  if (!prepare_all(error, error_size)) return fail_open(error, error_size, SQLITE_OK, "");
  record.trouble = Trouble::none;
  return true;
}

}  // namespace

Trouble trouble() {
  return record.trouble;
}

bool open(const char* path, char* error, size_t error_size) {
  bool missing = false;
  if (!open_with(path, Mode::make, missing, error, error_size)) return false;
  // Journal files a user outside the directory's group made are the group's too.
  char journal[path_limit + 8];
  constexpr const char* journals[] = {"-wal", "-shm"};
  for (const char* suffix : journals) {
    std::snprintf(journal, sizeof journal, "%s%s", record.real, suffix);
    dos_file::fit_to_dir(journal);
  }
  return true;
}

bool open_existing(const char* path, bool& missing, char* error, size_t error_size) {
  return open_with(path, Mode::existing, missing, error, error_size);
}

bool look(const char* path, bool& missing, char* error, size_t error_size) {
  return open_with(path, Mode::look, missing, error, error_size);
}

bool made() {
  return record.made;
}

bool make_at(const char* path, char* error, size_t error_size) {
  bool missing = false;
  return open_with(path, Mode::fresh, missing, error, error_size);
}

bool close_whole(char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  int code = settle(record.db);
  if (code != SQLITE_OK) describe(code, "cannot finish it", error, error_size);
  close();
  return code == SQLITE_OK;
}

void close() {
  for (sqlite3_stmt*& statement : record.statements) {
    if (statement != nullptr) sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (record.db != nullptr) sqlite3_close_v2(record.db);
  record.db = nullptr;
  record.in_transaction = false;
}

void set_busy_timeout_ms(int ms) {
  record.busy_ms = ms;
  if (record.db != nullptr) sqlite3_busy_timeout(record.db, ms);
}

bool is_open() {
  return record.db != nullptr;
}

bool moved() {
  if (record.db == nullptr) return false;
  int has_moved = 0;
  if (sqlite3_file_control(record.db, "main", SQLITE_FCNTL_HAS_MOVED, &has_moved) != SQLITE_OK)
    return false;
  return has_moved != 0;
}

bool reopen_if_moved(bool& missing, char* error, size_t error_size) {
  missing = false;
  if (!moved()) return true;
  char given[path_limit];
  std::snprintf(given, sizeof given, "%s", record.path);
  return open_with(given, Mode::existing, missing, error, error_size);
}

const char* path() {
  return record.path;
}

const char* file() {
  return record.real;
}

bool begin(char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  if (!run(begin_statement, "cannot start a change", error, error_size)) return false;
  record.in_transaction = true;
  return true;
}

bool commit(char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  if (!run(commit_statement, "cannot finish a change", error, error_size)) {
    rollback();
    return false;
  }
  record.in_transaction = false;
  return true;
}

void rollback() {
  if (record.db == nullptr || !record.in_transaction) return;
  char ignored[8];
  Trouble kept = record.trouble;
  run(rollback_statement, "", ignored, sizeof ignored);
  record.trouble = kept;
  record.in_transaction = false;
}

bool add(Line& line, char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  sqlite3_stmt* statement = record.statements[add_statement];
  bind_blob(statement, 1, line.text);
  sqlite3_bind_int64(statement, 2, line.added);
  sqlite3_bind_int64(statement, 3, line.written);
  bind_blob(statement, 4, line.author);
  bind_blob(statement, 5, line.source);
  bind_text(statement, 6, line.origin);
  bind_text(statement, 7, line.msgid);
  sqlite3_bind_int(statement, 8, line.remote ? 1 : 0);
  sqlite3_bind_int(statement, 9, line.node);
  bind_text(statement, 10, line.peer);
  if (record.version >= 2) sqlite3_bind_int(statement, 11, line.recovered ? 1 : 0);
  if (!run(add_statement, "cannot add a line", error, error_size)) return false;
  line.id = sqlite3_last_insert_rowid(record.db);
  return true;
}

bool set_msgid(long long id, const char* msgid, char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  sqlite3_stmt* statement = record.statements[set_msgid_statement];
  sqlite3_bind_int64(statement, 1, id);
  bind_text(statement, 2, msgid);
  return run(set_msgid_statement, "cannot keep a line's MSGID", error, error_size);
}

bool take_msgid(const char* msgid, bool& fresh, char* error, size_t error_size) {
  fresh = false;
  if (!check_open(error, error_size)) return false;
  sqlite3_stmt* statement = record.statements[take_msgid_statement];
  bind_text(statement, 1, msgid);
  if (!run(take_msgid_statement, "cannot keep a MSGID", error, error_size)) return false;
  fresh = sqlite3_changes(record.db) > 0;
  return true;
}

bool position(const char* area, unsigned long long& value, char* error, size_t error_size) {
  value = 0;
  if (!check_open(error, error_size)) return false;
  sqlite3_stmt* statement = record.statements[position_statement];
  bind_text(statement, 1, area);
  int code = sqlite3_step(statement);
  if (code == SQLITE_ROW)
    value = static_cast<unsigned long long>(sqlite3_column_int64(statement, 0));
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (code == SQLITE_ROW || code == SQLITE_DONE) return true;
  describe(code, "cannot read the area's read position", error, error_size);
  return false;
}

bool set_position(const char* area, unsigned long long value, char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  sqlite3_stmt* statement = record.statements[set_position_statement];
  bind_text(statement, 1, area);
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(value));
  return run(set_position_statement, "cannot keep the area's read position", error, error_size);
}

int newest(Line* out, int count, bool with_hidden, char* error, size_t error_size) {
  if (!check_open(error, error_size)) return -1;
  Statement which = with_hidden ? newest_all_statement : newest_visible_statement;
  sqlite3_stmt* statement = record.statements[which];
  sqlite3_bind_int(statement, 1, count);
  int got = 0;
  int code = SQLITE_ROW;
  while (got < count && (code = sqlite3_step(statement)) == SQLITE_ROW)
    read_line(statement, out[got++]);
  if (got == count) code = SQLITE_DONE;
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (code != SQLITE_DONE) {
    describe(code, "cannot read its lines", error, error_size);
    return -1;
  }
  return got;
}

bool hide(long long id, char* error, size_t error_size) {
  if (!check_open(error, error_size)) return false;
  sqlite3_stmt* statement = record.statements[hide_statement];
  sqlite3_bind_int64(statement, 1, id);
  return run(hide_statement, "cannot hide a line", error, error_size);
}

long long count(char* error, size_t error_size) {
  if (!check_open(error, error_size)) return -1;
  sqlite3_stmt* statement = record.statements[count_statement];
  int code = sqlite3_step(statement);
  long long lines = code == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_reset(statement);
  if (code == SQLITE_ROW) return lines;
  describe(code, "cannot count its lines", error, error_size);
  return -1;
}

void salvage(const char* damaged, int& msgids, int& positions) {
  msgids = positions = 0;
  if (record.db == nullptr) return;
  // A reader of a WAL record makes its -wal and -shm when they are not there; those go again.
  char own[2][path_limit + 8];
  bool had[2] = {};
  for (int i = 0; i < 2; ++i) {
    std::snprintf(own[i], sizeof own[i], "%s%s", damaged, own_files[i + 1]);
    had[i] = access(own[i], F_OK) == 0;
  }
  sqlite3* old = nullptr;
  if (sqlite3_open_v2(damaged, &old, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(old);
    return;
  }
  sqlite3_busy_timeout(old, record.busy_ms);
  char ignored[finding_limit];
  // Row by row, as far as each table still reads; a value of the wrong kind is not taken.
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_prepare_v2(old, "SELECT msgid FROM seen", -1, &rows, nullptr) == SQLITE_OK) {
    while (sqlite3_step(rows) == SQLITE_ROW) {
      if (sqlite3_column_type(rows, 0) != SQLITE_TEXT) continue;
      const char* msgid = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
      bool fresh = false;
      if (msgid != nullptr && take_msgid(msgid, fresh, ignored, sizeof ignored) && fresh) ++msgids;
    }
  }
  sqlite3_finalize(rows);
  rows = nullptr;
  if (sqlite3_prepare_v2(old, "SELECT area, position FROM positions", -1, &rows, nullptr) ==
      SQLITE_OK) {
    while (sqlite3_step(rows) == SQLITE_ROW) {
      if (sqlite3_column_type(rows, 0) != SQLITE_TEXT ||
          sqlite3_column_type(rows, 1) != SQLITE_INTEGER || sqlite3_column_int64(rows, 1) < 0)
        continue;
      const char* area = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
      unsigned long long value = static_cast<unsigned long long>(sqlite3_column_int64(rows, 1));
      if (area != nullptr && set_position(area, value, ignored, sizeof ignored)) ++positions;
    }
  }
  sqlite3_finalize(rows);
  sqlite3_close(old);
  struct stat log {};
  if (!had[0] && stat(own[0], &log) == 0 && log.st_size == 0) {
    unlink(own[0]);
    if (!had[1]) unlink(own[1]);
  }
}

bool match(const char* const* lines, int count, size_t cut, Line* out, bool* found, char* error,
           size_t error_size) {
  for (int i = 0; i < count; ++i) found[i] = false;
  int got = newest(record.window, newest_limit, false, error, error_size);
  if (got < 0) return false;
  for (int r = 0; r < got; ++r) record.taken[r] = false;
  // The wall keeps the record's order, so each older wall line looks only further back.
  int from = 0;
  for (int i = count - 1; i >= 0; --i) {
    if (lines[i][0] == '\0') continue;
    for (int r = from; r < got; ++r) {
      if (record.window[r].recovered || !shows(record.window[r].text, lines[i], cut)) continue;
      out[i] = record.window[r];
      found[i] = true;
      record.taken[r] = true;
      from = r + 1;
      break;
    }
  }
  // A recovered line is where the wall had it, whatever came into the record around it.
  for (int i = count - 1; i >= 0; --i) {
    if (found[i] || lines[i][0] == '\0') continue;
    for (int r = 0; r < got; ++r) {
      if (record.taken[r] || !record.window[r].recovered ||
          !shows(record.window[r].text, lines[i], cut))
        continue;
      out[i] = record.window[r];
      found[i] = true;
      record.taken[r] = true;
      break;
    }
  }
  return true;
}

}  // namespace wall_record
