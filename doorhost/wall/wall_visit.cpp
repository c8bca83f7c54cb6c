// A visit's wall: the keeper installed into the door's files wraps the wall's lock and rebase,
// and while the lock is still held it records the line the rewrite added, keeps its MSGID and
// queues its post, so that a merge running at the same time never takes our own post for another
// board's. The queued post is written by a sender of its own once the lock is let go, so that
// neither the tosser's lock on its base nor the after-post command keeps the caller waiting.

#include "doorhost/wall/wall_visit.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "doorhost/host/dos_file.h"
#include "doorhost/wall/post_sender.h"
#include "doorhost/wall/record_open.h"
#include "doorhost/wall/wall_files.h"
#include "doorhost/wall/wall_lock.h"
#include "doorhost/wall/wall_merge.h"
#include "doorhost/wall/wall_record.h"

namespace wall_visit {
namespace {

constexpr int caller_lock_wait_ms = 2000;  // the longest wait for the tosser's lock on its base

struct Visit {
  interbbs::Link link;
  bool send_due = false;  // a post was queued: its sender starts once the wall's lock is let go
  bool linked = false;
  char data_dir[wall_record::path_limit] = {};
  char record_file[wall_record::path_limit] = {};
  int line_length = wall_merge::default_line_length;
  int node = -1;
  char peer[wall_record::peer_limit] = {};
  char alias[wall_record::name_limit] = {};
  char problems[problems_kept][problem_limit] = {};
  int problem_count = 0;
  record_open::Told told;  // what the record's opens did besides, told at the end
  wall_record::Line line;
};

Visit state;

__attribute__((format(printf, 1, 2))) void add_problem(const char* format, ...) {
  if (state.problem_count == problems_kept) return;
  va_list values;
  va_start(values, format);
  std::vsnprintf(state.problems[state.problem_count++], problem_limit, format, values);
  va_end(values);
}

// A record mended or lines taken in: told on stderr, as the problems are, but no failure.
void tell(record_open::Told& told) {
  if (told.mended[0] != '\0') std::fprintf(stderr, "doorhost: %s\n", told.mended);
  if (told.recovered[0] != '\0') std::fprintf(stderr, "doorhost: %s\n", told.recovered);
  told = record_open::Told{};
}

void merge_problem(const char* message, void*) {
  add_problem("InterBBS: a message was skipped: %s", message);
}

// The line is on the wall; now the record and the post. Each failure is a problem of its own.
void keep_line(const char* added) {
  char error[problem_limit];
  wall_record::Line& line = state.line;
  line = wall_record::Line{};
  std::snprintf(line.text, sizeof line.text, "%s", added);
  line.added = line.written = static_cast<long long>(std::time(nullptr));
  // In code page 437, as the line itself and as the post carries them.
  interbbs::name_to_cp437(state.alias[0] != '\0' ? state.alias
                          : state.linked         ? state.link.author
                                                 : "",
                          line.author, sizeof line.author);
  if (state.linked) {
    interbbs::name_to_cp437(state.link.bbs, line.source, sizeof line.source);
    wall_merge::address_text(state.link.address, line.origin, sizeof line.origin);
  }
  line.node = state.node;
  std::snprintf(line.peer, sizeof line.peer, "%s", state.peer);
  // The record is made with the first line it keeps, so a visit that stores nothing leaves
  // the data directory as it was; the wall's other lines that it lacks come in with it. A
  // record that another visit moved aside meanwhile is followed, and one that the add finds
  // damaged is mended and the line added to the new one.
  bool missing = false;
  bool recorded = record_open::open_locked(state.data_dir, true, 1, nullptr, state.told, missing,
                                           error, sizeof error) &&
                  wall_record::add(line, error, sizeof error);
  if (!recorded && wall_record::is_open() &&
      wall_record::trouble() == wall_record::Trouble::damaged) {
    char damage[problem_limit];
    std::snprintf(damage, sizeof damage, "%s", error);
    recorded = record_open::open_locked(state.data_dir, true, 1, damage, state.told, missing, error,
                                        sizeof error) &&
               wall_record::add(line, error, sizeof error);
  }
  if (!recorded) add_problem("the line is on the wall but not in its record: %s", error);
  if (!state.linked) return;
  if (!recorded) {
    // Without its MSGID kept, our own post would come back as another board's line.
    add_problem("InterBBS: the line was not posted, since its record could not be kept");
    return;
  }
  char msgid[interbbs::msgid_limit] = {};
  bool fresh = false;
  if (!interbbs::new_msgid(state.link, msgid, sizeof msgid, error, sizeof error) ||
      !wall_record::take_msgid(msgid, fresh, error, sizeof error) ||
      !wall_record::set_msgid(line.id, msgid, error, sizeof error)) {
    add_problem("the line is on the wall, but it was not posted: its MSGID could not be kept: %s",
                error);
    return;
  }
  if (!interbbs::queue_post(state.link, state.alias, added, msgid, error, sizeof error)) {
    add_problem("the line is on the wall, but its InterBBS post %s could not be queued: %s", msgid,
                error);
    return;
  }
  state.send_due = true;
}

void start_sender() {
  char error[problem_limit];
  if (!post_sender::start(state.link.file, error, sizeof error))
    add_problem("InterBBS: the queued posts wait: %s", error);
}

bool replace(const char* target, const char* temp, char* reason, size_t reason_size) {
  wall_lock::Held held;
  if (!wall_lock::lock(target, true, held, reason, reason_size)) return false;
  bool done = wall_lock::replace_locked(target, temp, reason, reason_size);
  if (done && wall_lock::added_line()[0] != '\0') keep_line(wall_lock::added_line());
  wall_lock::unlock(held);
  if (state.send_due) {
    state.send_due = false;
    start_sender();
  }
  return done;
}

}  // namespace

bool prepare(const char* link_file, const char* data_dir, const char* settings_file, char* error,
             size_t error_size) {
  state = Visit{};
  std::snprintf(state.data_dir, sizeof state.data_dir, "%s", data_dir);
  if (!wall_files::record_path(data_dir, state.record_file, sizeof state.record_file)) {
    std::snprintf(error, error_size, "the data directory's path %s is too long", data_dir);
    return false;
  }
  state.line_length = wall_merge::line_length_of(settings_file);
  if (link_file != nullptr && link_file[0] != '\0') {
    if (!interbbs::read_link(link_file, state.link, error, error_size)) return false;
    state.linked = true;
  }
  // Seen once here, mended when damaged; each visit opens its own connection (none is carried
  // across a fork). A record that cannot serve does not keep callers out: their lines still
  // go on the wall.
  bool missing = false;
  if (!record_open::open(data_dir, false, state.told, missing, error, error_size) && !missing)
    std::fprintf(stderr, "doorhost: warning: %s; lines still go on the wall\n", error);
  tell(state.told);
  wall_record::close();
  return true;
}

const interbbs::Link* link() {
  return state.linked ? &state.link : nullptr;
}

bool merge_now(wall_merge::Result& result, wall_merge::ProblemSink on_problem, void* context,
               char* error, size_t error_size) {
  result = wall_merge::Result{};
  if (!state.linked) {
    std::snprintf(error, error_size, "no InterBBS link: give --interbbs FILE");
    return false;
  }
  bool missing = false;
  bool opened = record_open::open(state.data_dir, true, state.told, missing, error, error_size);
  tell(state.told);
  if (!opened) return false;
  bool done = wall_merge::merge(state.link, state.data_dir, state.line_length, result, on_problem,
                                context, error, error_size);
  wall_record::close();
  return done;
}

void start(const Caller& caller) {
  state.node = caller.node;
  std::snprintf(state.peer, sizeof state.peer, "%s", caller.peer);
  std::snprintf(state.alias, sizeof state.alias, "%s", caller.alias);
  state.problem_count = 0;
  // The wall's own keeper, with the store wrapped so the line is recorded and posted.
  dos_file::Keeper keeper;
  keeper.served = wall_lock::served;
  keeper.found_missing = wall_lock::found_missing;
  keeper.replace = replace;
  keeper.end_visit = wall_lock::end_visit;
  keeper.reset = wall_lock::reset;
  dos_file::install_keeper(keeper);
  state.told = record_open::Told{};
  char error[problem_limit];
  bool missing = false;
  bool opened =
      record_open::open(state.data_dir, state.linked, state.told, missing, error, sizeof error);
  if (!opened) {
    if (!missing) add_problem("%s", error);
    if (state.linked) add_problem("InterBBS: nothing was merged: the record is not open");
    if (state.linked && interbbs::queue_waiting(state.link)) start_sender();
    return;
  }
  if (!state.linked) return;
  // The caller is waiting for the wall: a base its tosser holds is waited for once, briefly;
  // what is not merged now, the watch or the next visit merges.
  interbbs::limit_lock_waits(caller_lock_wait_ms);
  wall_merge::Result result;
  if (!wall_merge::merge(state.link, state.data_dir, state.line_length, result, merge_problem,
                         nullptr, error, sizeof error)) {
    add_problem("InterBBS: nothing was merged: %s; the watch or the next visit merges it", error);
  }
  // Posts an earlier visit could not get out are sent again.
  if (interbbs::queue_waiting(state.link)) start_sender();
}

void finish() {
  wall_record::close();
  tell(state.told);
}

int problem_count() {
  return state.problem_count;
}

const char* problem(int index) {
  return index >= 0 && index < state.problem_count ? state.problems[index] : "";
}

}  // namespace wall_visit
