// The record in SQLite: one connection per process, every statement prepared once at open and
// bound for each use. Texts of the wall are code page 437 bytes and are kept as blobs, so that
// no byte is changed on the way in or out.

#include "doorhost/wall/wall_record.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doorhost/host/dos_file.h"

namespace wall_record {
namespace {

constexpr int schema_version = 1;
constexpr const char* schema =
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

constexpr const char* line_columns =
    "id, text, added, written, author, source, origin, msgid, remote, node, peer, hidden";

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
  statement_count
};

struct Record {
  sqlite3* db = nullptr;
  sqlite3_stmt* statements[statement_count] = {};
  char path[path_limit] = {};
  bool in_transaction = false;
  int busy_ms = busy_timeout_ms;
  Line window[newest_limit];  // match()'s look at the newest lines
};

Record record;

void describe(int code, const char* what, char* error, size_t error_size) {
  int primary = code & 0xFF;
  const char* detail = record.db != nullptr ? sqlite3_errmsg(record.db) : sqlite3_errstr(code);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    std::snprintf(error, error_size,
                  "record %s: %s: the database stayed locked by another process for %.1f s",
                  record.path, what, record.busy_ms / 1000.0);
  } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    std::snprintf(error, error_size,
                  "record %s: %s: the file is corrupt or not a wall record (%s); move it aside "
                  "and a new record is made",
                  record.path, what, detail);
  } else {
    std::snprintf(error, error_size, "record %s: %s: %s", record.path, what, detail);
  }
}

bool prepare_all(char* error, size_t error_size) {
  static char newest_visible[256];
  static char newest_all[256];
  std::snprintf(newest_visible, sizeof newest_visible,
                "SELECT %s FROM lines WHERE hidden = 0 ORDER BY id DESC LIMIT ?1", line_columns);
  std::snprintf(newest_all, sizeof newest_all, "SELECT %s FROM lines ORDER BY id DESC LIMIT ?1",
                line_columns);
  const char* texts[statement_count] = {};
  texts[begin_statement] = "BEGIN IMMEDIATE";
  texts[commit_statement] = "COMMIT";
  texts[rollback_statement] = "ROLLBACK";
  texts[add_statement] =
      "INSERT INTO lines(text, added, written, author, source, origin, msgid, remote, node, "
      "peer) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
  texts[set_msgid_statement] = "UPDATE lines SET msgid = ?2 WHERE id = ?1";
  texts[take_msgid_statement] = "INSERT OR IGNORE INTO seen(msgid) VALUES(?1)";
  texts[position_statement] = "SELECT position FROM positions WHERE area = ?1";
  texts[set_position_statement] = "INSERT OR REPLACE INTO positions(area, position) VALUES(?1, ?2)";
  texts[newest_visible_statement] = newest_visible;
  texts[newest_all_statement] = newest_all;
  texts[hide_statement] = "UPDATE lines SET hidden = 1 WHERE id = ?1";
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
}

// Whether a record text is what a wall line shows: the same, or its start when cut there.
bool shows(const char* record_text, const char* wall_line, size_t cut) {
  size_t length = std::strlen(wall_line);
  if (std::strncmp(record_text, wall_line, length) != 0) return false;
  return record_text[length] == '\0' || (cut > 0 && length >= cut);
}

}  // namespace

namespace {

int read_version(int& version) {
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(record.db, "PRAGMA user_version", -1, &statement, nullptr);
  if (code != SQLITE_OK) return code;
  code = sqlite3_step(statement);
  if (code == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return code == SQLITE_ROW || code == SQLITE_DONE ? SQLITE_OK : code;
}

bool open_with(const char* path, int flags, char* error, size_t error_size) {
  close();
  std::snprintf(record.path, sizeof record.path, "%s", path);
  int code = sqlite3_open_v2(path, &record.db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (code != SQLITE_OK) {
    describe(code, "cannot open it", error, error_size);
    close();
    return false;
  }
  sqlite3_busy_timeout(record.db, record.busy_ms);
  sqlite3_extended_result_codes(record.db, 1);
  // The journal mode and the tables; each step says what failed.
  code = sqlite3_exec(record.db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    describe(code, "cannot read it", error, error_size);
    close();
    return false;
  }
  code = sqlite3_exec(record.db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  // The tables are made once, in one change with the version that says they are there; an open
  // of a record that has them writes nothing.
  int version = 0;
  if (code == SQLITE_OK) code = read_version(version);
  if (code == SQLITE_OK && version < schema_version) {
    char change[2048];
    std::snprintf(change, sizeof change, "BEGIN IMMEDIATE; %s PRAGMA user_version = %d; COMMIT;",
                  schema, schema_version);
    code = sqlite3_exec(record.db, change, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) sqlite3_exec(record.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  if (code != SQLITE_OK) {
    describe(code, "cannot make its tables", error, error_size);
    close();
    return false;
  }
  if (!prepare_all(error, error_size)) {
    close();
    return false;
  }
  return true;
}

}  // namespace

bool open(const char* path, char* error, size_t error_size) {
  if (!open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error, error_size)) return false;
  // SQLite makes its journal files with the record's own mode, so the record is shared first.
  char journal[dos_file::path_limit + 8];
  dos_file::fit_to_dir(path);
  constexpr const char* journals[] = {"-wal", "-shm"};
  for (const char* suffix : journals) {
    std::snprintf(journal, sizeof journal, "%s%s", path, suffix);
    dos_file::fit_to_dir(journal);
  }
  return true;
}

bool open_existing(const char* path, bool& missing, char* error, size_t error_size) {
  struct stat info {};
  missing = lstat(path, &info) != 0 && errno == ENOENT;
  if (missing) {
    std::snprintf(error, error_size, "record %s: there is none yet", path);
    return false;
  }
  return open_with(path, SQLITE_OPEN_READWRITE, error, error_size);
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

const char* path() {
  return record.path;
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
  run(rollback_statement, "", ignored, sizeof ignored);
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

bool match(const char* const* lines, int count, size_t cut, Line* out, bool* found, char* error,
           size_t error_size) {
  for (int i = 0; i < count; ++i) found[i] = false;
  int got = newest(record.window, newest_limit, false, error, error_size);
  if (got < 0) return false;
  // The wall keeps the record's order, so each older wall line looks only further back.
  int from = 0;
  for (int i = count - 1; i >= 0; --i) {
    if (lines[i][0] == '\0') continue;
    for (int r = from; r < got; ++r) {
      if (!shows(record.window[r].text, lines[i], cut)) continue;
      out[i] = record.window[r];
      found[i] = true;
      from = r + 1;
      break;
    }
  }
  return true;
}

}  // namespace wall_record
