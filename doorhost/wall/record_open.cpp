// The record's open for the wall's parts. A damaged record is made again beside its place (the
// wall's lines, then what still reads of its MSGIDs and read positions), then the damaged file
// and its -wal and -shm are renamed aside together and the new one renamed into the place, all
// under the wall's lock; a process that still has the old one open finds it moved and follows.

#include "doorhost/wall/record_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/host/dos_file.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/wall/wall_record.h"

namespace record_open {
namespace {

constexpr size_t path_limit = wall_record::path_limit;
constexpr int aside_attempts = 10;  // names tried for a record moved aside in the same second
constexpr const char* own_suffixes[] = {"-wal", "-shm"};

struct Opening {
  char record[path_limit] = {};
  char wall[path_limit] = {};
  wall_lock::Wall lines;
  wall_record::Line about[wall_lock::wall_size];
  bool found[wall_lock::wall_size] = {};
  wall_record::Line line;
};

Opening opening;

bool paths(const char* data_dir, char* error, size_t error_size) {
  if (wall_files::record_path(data_dir, opening.record, sizeof opening.record) &&
      wall_files::wall_path(data_dir, opening.wall, sizeof opening.wall))
    return true;
  std::snprintf(error, error_size, "the data directory's path %s is too long", data_dir);
  return false;
}

// The wall as it is now; a missing one has no lines.
bool read_wall(char* error, size_t error_size) {
  bool missing = false;
  char reason[512];
  if (wall_lock::read_wall(opening.wall, opening.lines, missing, reason, sizeof reason))
    return true;
  std::snprintf(error, error_size, "cannot read the wall file %.1000s: %.400s", opening.wall,
                reason);
  return false;
}

// Marks in opening.found which of the first `count` wall lines the open record has.
bool match_wall(int count, char* error, size_t error_size) {
  const char* lines[wall_lock::wall_size];
  for (int n = 0; n < count; ++n) lines[n] = opening.lines.lines[n];
  return wall_record::match(lines, count, 0, opening.about, opening.found, error, error_size);
}

bool lacks(int n) {
  return opening.lines.lines[n][0] != '\0' && !opening.found[n];
}

void fill_recovered(const char* text, long long now) {
  wall_record::Line& line = opening.line;
  line = wall_record::Line{};
  std::snprintf(line.text, sizeof line.text, "%s", text);
  line.added = line.written = now;
  line.recovered = true;
}

// The wall's lines (all but the newest `leave_out`) that the record lacks go in, oldest first,
// in one change. A failure is told, and the open stands; lines taken into a record made just
// now are no news (the wall had them before there was a record).
void take_in(int leave_out, Told& told) {
  bool quiet = wall_record::made();
  char error[note_limit];
  int count = wall_lock::wall_size - leave_out;
  int missed = 0;
  bool done = read_wall(error, sizeof error) && match_wall(count, error, sizeof error);
  for (int n = 0; done && n < count; ++n) missed += lacks(n) ? 1 : 0;
  if (done && missed == 0) return;
  long long now = static_cast<long long>(std::time(nullptr));
  if (done) done = wall_record::begin(error, sizeof error);
  for (int n = 0; done && n < count; ++n) {
    if (!lacks(n)) continue;
    fill_recovered(opening.lines.lines[n], now);
    done = wall_record::add(opening.line, error, sizeof error);
  }
  if (done) done = wall_record::commit(error, sizeof error);
  if (!done) wall_record::rollback();
  if (done && !quiet) {
    std::snprintf(told.recovered, sizeof told.recovered,
                  "record %.2000s: took in %d line%s of the wall that it lacked (stored while it "
                  "could not be written, or put on the wall by hand), marked as recovered",
                  opening.record, missed, missed == 1 ? "" : "s");
  } else if (!done) {
    told.lines_missed = true;
    if (missed > 0) {
      std::snprintf(
          told.recovered, sizeof told.recovered,
          "%d line%s of the wall %s not in the record, and could not be taken in: %.3000s", missed,
          missed == 1 ? "" : "s", missed == 1 ? "is" : "are", error);
    } else {
      std::snprintf(told.recovered, sizeof told.recovered,
                    "whether the record lacks lines of the wall is not known: %.3000s", error);
    }
  }
}

// "ZVK!LINE.DB.damaged-20270103-145012", with "-2" and on when that is taken.
bool aside_name(const char* file, char* out, size_t out_size) {
  char stamp[32];
  time_t now = std::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  for (int attempt = 1; attempt <= aside_attempts; ++attempt) {
    char number[8] = "";
    if (attempt > 1) std::snprintf(number, sizeof number, "-%d", attempt);
    int made = std::snprintf(out, out_size, "%s.damaged-%s%s", file, stamp, number);
    if (made < 0 || static_cast<size_t>(made) >= out_size) return false;
    struct stat info {};
    if (lstat(out, &info) != 0) return true;
  }
  return false;
}

// The new record beside the damaged one: the wall's lines, marked recovered, and what still
// reads of the old one's MSGIDs and read positions.
bool build_new(const char* temp, const char* damaged, int leave_out, int& lines, int& msgids,
               int& positions, char* error, size_t error_size) {
  lines = msgids = positions = 0;
  if (!read_wall(error, error_size)) return false;
  if (!wall_record::make_at(temp, error, error_size)) return false;
  bool done = wall_record::begin(error, error_size);
  long long now = static_cast<long long>(std::time(nullptr));
  for (int n = 0; done && n < wall_lock::wall_size - leave_out; ++n) {
    if (opening.lines.lines[n][0] == '\0') continue;
    fill_recovered(opening.lines.lines[n], now);
    done = wall_record::add(opening.line, error, error_size);
    ++lines;
  }
  if (done) wall_record::salvage(damaged, msgids, positions);
  if (done) done = wall_record::commit(error, error_size);
  if (!done) wall_record::rollback();
  if (!done) {
    wall_record::close();
    return false;
  }
  return wall_record::close_whole(error, error_size);
}

void remove_temp(const char* temp) {
  unlink(temp);
  for (const char* suffix : own_suffixes) {
    char own[path_limit + 56];
    std::snprintf(own, sizeof own, "%s%s", temp, suffix);
    unlink(own);
  }
}

// Moves the damaged record aside and puts a new one in its place; the record is closed.
bool mend(int leave_out, const char* damage, Told& told, char* error, size_t error_size) {
  wall_record::close();
  char file[path_limit];
  std::snprintf(file, sizeof file, "%s", wall_record::file());
  char aside[path_limit + 64];
  char temp[path_limit + 48];
  std::snprintf(temp, sizeof temp, "%s.%ld-0.tmp", file, static_cast<long>(getpid()));
  dos_file::remove_stale_temps(file);
  remove_temp(temp);
  if (!aside_name(file, aside, sizeof aside)) {
    std::snprintf(error, error_size, "%s; it cannot be moved aside: no free name beside it",
                  damage);
    return false;
  }
  int lines = 0, msgids = 0, positions = 0;
  char reason[note_limit];
  if (!build_new(temp, file, leave_out, lines, msgids, positions, reason, sizeof reason)) {
    remove_temp(temp);
    std::snprintf(error, error_size, "%s; no new record could be made in its place: %.1000s",
                  damage, reason);
    return false;
  }
  // The new record is the old one's as to owner and mode, whoever mends it.
  struct stat info {};
  if (stat(file, &info) == 0) {
    if (geteuid() == 0 && lchown(temp, info.st_uid, info.st_gid) != 0)
      std::fprintf(stderr,
                   "doorhost: warning: record %s: cannot give the new one to the old one's "
                   "owner: %s\n",
                   file, std::strerror(errno));
    chmod(temp, info.st_mode & 07777);
  }
  // The damaged file with its own -wal and -shm, so that they stay one record where they go.
  bool moved = rename(file, aside) == 0;
  int why = errno;
  for (const char* suffix : own_suffixes) {
    char from[path_limit + 8], to[path_limit + 72];
    std::snprintf(from, sizeof from, "%s%s", file, suffix);
    std::snprintf(to, sizeof to, "%s%s", aside, suffix);
    if (moved && access(from, F_OK) == 0) rename(from, to);
  }
  if (moved && rename(temp, file) != 0) {
    moved = false;
    why = errno;
  }
  if (!moved) {
    remove_temp(temp);
    std::snprintf(error, error_size, "%s; it could not be moved aside: %s", damage,
                  std::strerror(why));
    return false;
  }
  char salvaged[256] = "";
  if (msgids > 0 || positions > 0)
    std::snprintf(salvaged, sizeof salvaged,
                  ", with the %d MSGID%s and %d read position%s that could still be read from "
                  "the old one",
                  msgids, msgids == 1 ? "" : "s", positions, positions == 1 ? "" : "s");
  // Named as the sysop gave the data directory.
  char shown[path_limit + 64];
  std::snprintf(shown, sizeof shown, "%s%s", opening.record, aside + std::strlen(file));
  std::snprintf(told.mended, sizeof told.mended,
                "%.700s. It was moved aside as %.600s, and a new record holds the wall's %d "
                "line%s (authors unknown)%s; the old record's lines may be read back with "
                "sqlite3 '%.600s' .recover",
                damage, shown, lines, lines == 1 ? "" : "s", salvaged, shown);
  return true;
}

}  // namespace

bool open_locked(const char* data_dir, bool make, int leave_out, const char* damage, Told& told,
                 bool& missing, char* error, size_t error_size) {
  missing = false;
  if (!paths(data_dir, error, error_size)) return false;
  // A record this process holds open and nobody moved aside is the one in place.
  bool kept = wall_record::is_open() && std::strcmp(wall_record::path(), opening.record) == 0 &&
              !wall_record::moved();
  char found[note_limit] = "";
  if (kept && damage != nullptr && damage[0] != '\0') {
    std::snprintf(found, sizeof found, "%s", damage);
  } else if (!kept) {
    wall_record::close();
    bool opened = make ? wall_record::open(opening.record, error, error_size)
                       : wall_record::open_existing(opening.record, missing, error, error_size);
    if (!opened && wall_record::trouble() != wall_record::Trouble::damaged) return false;
    if (!opened) std::snprintf(found, sizeof found, "%s", error);
  }
  if (found[0] != '\0') {
    if (!mend(leave_out, found, told, error, error_size)) return false;
    if (!wall_record::open_existing(opening.record, missing, error, error_size)) return false;
  }
  take_in(leave_out, told);
  return true;
}

bool open(const char* data_dir, bool make, Told& told, bool& missing, char* error,
          size_t error_size) {
  missing = false;
  if (!paths(data_dir, error, error_size)) return false;
  bool opened = make ? wall_record::open(opening.record, error, error_size)
                     : wall_record::open_existing(opening.record, missing, error, error_size);
  if (!opened && wall_record::trouble() != wall_record::Trouble::damaged) return false;
  char damage[note_limit] = "";
  if (opened) {
    // Most opens end here: nothing to mend, nothing to take in.
    char reason[note_limit];
    if (!read_wall(reason, sizeof reason)) return true;
    bool matched = match_wall(wall_lock::wall_size, reason, sizeof reason);
    if (!matched && wall_record::trouble() != wall_record::Trouble::damaged) {
      told.lines_missed = true;
      std::snprintf(told.recovered, sizeof told.recovered,
                    "whether the record lacks lines of the wall is not known: %.3000s", reason);
      return true;
    }
    if (!matched) std::snprintf(damage, sizeof damage, "%s", reason);
    bool any = !matched;
    for (int n = 0; matched && n < wall_lock::wall_size; ++n) any = any || lacks(n);
    if (!any) return true;
  }
  wall_lock::Held held;
  char reason[note_limit];
  if (!wall_lock::lock(opening.wall, true, held, reason, sizeof reason)) {
    if (!opened || damage[0] != '\0') {
      if (damage[0] != '\0') std::snprintf(error, error_size, "%s", damage);
      size_t length = std::strlen(error);
      std::snprintf(error + length, error_size - length, "; it is not mended now: %s", reason);
      wall_record::close();
      return false;
    }
    told.lines_missed = true;
    std::snprintf(told.recovered, sizeof told.recovered,
                  "lines of the wall are not in the record, and could not be taken in: %.3000s",
                  reason);
    return true;
  }
  opened = open_locked(data_dir, make, 0, damage, told, missing, error, error_size);
  wall_lock::unlock(held);
  return opened;
}

int lacking(const char* data_dir, char* numbers, size_t numbers_size, char* error,
            size_t error_size) {
  if (numbers_size > 0) numbers[0] = '\0';
  if (!paths(data_dir, error, error_size) || !read_wall(error, error_size) ||
      !match_wall(wall_lock::wall_size, error, error_size))
    return -1;
  int missed = 0;
  size_t length = 0;
  for (int n = 0; n < wall_lock::wall_size; ++n) {
    if (!lacks(n)) continue;
    ++missed;
    int made = std::snprintf(numbers + length, numbers_size - length, "%s%d",
                             length > 0 ? ", " : "", n + 1);
    if (made > 0 && length + static_cast<size_t>(made) < numbers_size)
      length += static_cast<size_t>(made);
  }
  return missed;
}

}  // namespace record_open
