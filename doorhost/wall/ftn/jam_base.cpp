// The JAM message base: .jhr (a 1024-byte base header, then per message a 76-byte header and its
// subfields), .jdt (the texts), .jdx (per message number the CRC-32 of the lower-cased receiver
// and the header's offset) and .jlr (last-read records, which we leave alone). All numbers are
// little-endian. Writers hold a lock on the first byte of the .jhr, as the JAM API does; an
// append that fails part-way puts every file back as it was. Messages whose index records are
// missing (a truncated .jdx) are found by walking the header file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "doorhost/wall/ftn/ftn_message.h"

namespace interbbs {
namespace {

constexpr size_t base_header_size = 1024;
constexpr size_t message_header_size = 76;
constexpr size_t index_record_size = 8;
constexpr size_t subfields_limit = 65536;
constexpr uint32_t no_crc = 0xFFFFFFFF;
constexpr uint32_t no_header = 0xFFFFFFFF;
constexpr uint32_t attribute_local = 0x00000001;
constexpr uint32_t attribute_sent = 0x00000010;
constexpr uint32_t attribute_type_echo = 0x01000000;
constexpr uint32_t attribute_deleted = 0x80000000;
constexpr int lock_wait_ms = 10000;  // the longest wait for another program's lock
constexpr int lock_poll_ms = 20;
constexpr int fresh_seconds = 10;        // a damaged message this young may still be being written
constexpr int msgid_search_depth = 256;  // the newest messages looked at for a MSGID
constexpr char signature[4] = {'J', 'A', 'M', '\0'};

// Offsets in the base header and in a message header.
constexpr size_t base_created = 4, base_mod_counter = 8, base_active = 12, base_password = 16,
                 base_first_number = 20;
constexpr size_t msg_revision = 4, msg_subfield_length = 8, msg_msgid_crc = 16, msg_reply_crc = 20,
                 msg_date_written = 36, msg_date_processed = 44, msg_number = 48,
                 msg_attribute = 52, msg_text_offset = 60, msg_text_length = 64, msg_password = 68;

enum Subfield : uint16_t {
  origin_address = 0,
  sender_name = 2,
  receiver_name = 3,
  msgid_subfield = 4,
  subject_subfield = 6,
  pid_subfield = 7,
  fts_kludge = 2000,
  tzutc_info = 2004,
};

struct JamFiles {
  int header = -1, text = -1, index = -1;
  char names[3][path_limit + 8] = {};
};

struct JamBuffers {
  char subfields[subfields_limit] = {};
  char text[body_limit + 1] = {};
};

JamBuffers buffers;

struct LockWaits {
  long long left_ms = -1;  // what is left of the limit; -1: none but each wait's own
};

LockWaits waits;

uint32_t get32(const char* at) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void put32(char* at, uint32_t value) {
  for (int i = 0; i < 4; i++) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put16(char* at, unsigned value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>((value >> 8) & 0xFF);
}

// CRC-32 (the reflected 0xEDB88320 polynomial) from 0xFFFFFFFF, not inverted at the end, over
// the lower-cased text.
uint32_t jam_crc(const char* text) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char* c = text; *c; c++) {
    crc ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(*c)));
    for (int bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc;
}

long long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void close_files(JamFiles& files) {
  if (files.header >= 0) close(files.header);  // releases the lock as well
  if (files.text >= 0) close(files.text);
  if (files.index >= 0) close(files.index);
  files.header = files.text = files.index = -1;
}

// Locks the first byte of the header file, waiting for another writer to finish as long as the
// limits allow; the program that holds it is named when the wait runs out, and `held` is set.
bool lock_base(const JamFiles& files, short kind, char* error, size_t error_size,
               bool* held = nullptr) {
  struct flock lock {};
  lock.l_type = kind;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  long long started = now_ms();
  long long allowed =
      waits.left_ms >= 0 && waits.left_ms < lock_wait_ms ? waits.left_ms : lock_wait_ms;
  int failure = 0;
  for (;;) {
    if (fcntl(files.header, F_SETLK, &lock) == 0) {
      if (waits.left_ms >= 0) waits.left_ms -= now_ms() - started;
      if (waits.left_ms < -1) waits.left_ms = 0;
      return true;
    }
    failure = errno;
    if (failure != EACCES && failure != EAGAIN && failure != EINTR) break;
    long long waited = now_ms() - started;
    if (waited >= allowed) break;
    long long pause = allowed - waited < lock_poll_ms ? allowed - waited : lock_poll_ms;
    usleep(static_cast<useconds_t>(pause * 1000));
  }
  long long waited = now_ms() - started;
  if (waits.left_ms >= 0) waits.left_ms = 0;  // no later wait in front of the same caller
  if (failure != EACCES && failure != EAGAIN && failure != EINTR) {
    std::snprintf(error, error_size, "%s: cannot lock the JAM base: %s", files.names[0],
                  std::strerror(failure));
    return false;
  }
  if (held != nullptr) *held = true;
  struct flock holder = lock;
  holder.l_type = F_WRLCK;
  char who[48] = "another program";
  if (fcntl(files.header, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
    std::snprintf(who, sizeof who, "another program (process %ld)",
                  static_cast<long>(holder.l_pid));
  std::snprintf(error, error_size, "%s: the JAM base is locked by %s; gave up after %lld ms",
                files.names[0], who, waited);
  return false;
}

bool open_files(const Link& link, int flags, JamFiles& files, char* error, size_t error_size) {
  static constexpr const char* extensions[3] = {".jhr", ".jdt", ".jdx"};
  int* fds[3] = {&files.header, &files.text, &files.index};
  for (int i = 0; i < 3; i++) {
    std::snprintf(files.names[i], sizeof files.names[i], "%s%s", link.area, extensions[i]);
    const char* why = "";
    *fds[i] = open_regular(files.names[i], flags, why);
    if (*fds[i] < 0) {
      std::snprintf(error, error_size, "%s: cannot open the JAM base: %s (from %s)", files.names[i],
                    why, link.file);
      close_files(files);
      return false;
    }
  }
  return true;
}

bool check_base_header(const JamFiles& files, char* header, char* error, size_t error_size) {
  off_t size = file_size(files.header);
  if (size < static_cast<off_t>(base_header_size)) {
    std::snprintf(error, error_size,
                  "%s: %lld bytes, shorter than the 1024-byte header of a JAM base; the base is "
                  "truncated",
                  files.names[0], static_cast<long long>(size));
    return false;
  }
  if (!read_at(files.header, header, base_header_size, 0)) {
    std::snprintf(error, error_size, "%s: cannot read the base header: %s", files.names[0],
                  std::strerror(errno));
    return false;
  }
  if (std::memcmp(header, signature, sizeof signature) != 0) {
    std::snprintf(error, error_size, "%s: not a JAM base (no JAM signature at its start)",
                  files.names[0]);
    return false;
  }
  return true;
}

// A base whose three files are all empty: made, or put back after a first post that failed, and
// holding nothing yet.
bool empty_base(const JamFiles& files) {
  return file_size(files.header) == 0 && file_size(files.text) == 0 && file_size(files.index) == 0;
}

// Whether any of the base's files changed in the last seconds, so that a damaged message at the
// end may be one still being written.
bool changed_lately(const JamFiles& files) {
  time_t now = time(nullptr);
  for (int fd : {files.header, files.text, files.index}) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && now - info.st_mtime < fresh_seconds) return true;
  }
  return false;
}

size_t put_subfield(char* at, size_t room, uint16_t id, const char* data) {
  size_t length = std::strlen(data);
  if (8 + length > room) return 0;
  put16(at, id);
  put16(at + 2, 0);
  put32(at + 4, static_cast<uint32_t>(length));
  std::memcpy(at + 8, data, length);
  return 8 + length;
}

// Reads the subfields of one message into `message`; false when one runs past the end.
bool take_subfields(const char* data, size_t size, Message& message) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 8) return false;
    uint16_t id = static_cast<uint16_t>(static_cast<unsigned char>(data[at]) |
                                        static_cast<unsigned char>(data[at + 1]) << 8);
    uint32_t length = get32(data + at + 4);
    at += 8;
    if (length > size - at) return false;
    const char* value = data + at;
    at += length;
    switch (id) {
      case origin_address: {
        const char* at_sign = static_cast<const char*>(std::memchr(value, '@', length));
        parse_address(value, at_sign ? static_cast<size_t>(at_sign - value) : length,
                      message.origin);
        break;
      }
      case sender_name:
        copy_text(message.from, sizeof message.from, value, length);
        break;
      case receiver_name:
        copy_text(message.to, sizeof message.to, value, length);
        break;
      case subject_subfield:
        copy_text(message.subject, sizeof message.subject, value, length);
        break;
      case msgid_subfield:
        copy_text(message.msgid, sizeof message.msgid, value, length);
        break;
      case pid_subfield:
        copy_text(message.pid, sizeof message.pid, value, length);
        break;
      case fts_kludge:
      case tzutc_info:
        if (message.kludge_count < static_cast<int>(kludge_limit)) {
          char* kludge = message.kludges[message.kludge_count++];
          if (id == tzutc_info) {
            std::snprintf(kludge, kludge_text_limit, "TZUTC: %.*s",
                          static_cast<int>(length < 16 ? length : 16), value);
          } else {
            copy_text(kludge, kludge_text_limit, value, length);
          }
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// One opened, locked base being read: its sizes and what its base header says.
struct Reading {
  JamFiles files;
  char base[base_header_size] = {};
  off_t header_size = 0, text_size = 0;
  unsigned long long first = 1, count = 0;  // the first message number, index records
};

// What became of one message header: read, deleted (passed over), or wrong (and why).
struct Found {
  bool deleted = false;
  const char* wrong = nullptr;
  char header[message_header_size] = {};
  uint32_t subfield_length = 0, text_offset = 0, text_length = 0;
};

// Reads the message header at `offset` and checks that its subfields and text lie in the files.
Found read_header(const Reading& base, uint32_t offset) {
  Found found;
  if (offset < base_header_size ||
      static_cast<off_t>(offset) + static_cast<off_t>(message_header_size) > base.header_size) {
    found.wrong = "its header lies beyond the end of the header file (truncated base)";
    return found;
  }
  if (!read_at(base.files.header, found.header, message_header_size, offset)) {
    found.wrong = "its header cannot be read";
    return found;
  }
  if (std::memcmp(found.header, signature, sizeof signature) != 0) {
    found.wrong = "its header has no JAM signature (bad index or damaged header file)";
    return found;
  }
  found.subfield_length = get32(found.header + msg_subfield_length);
  found.text_offset = get32(found.header + msg_text_offset);
  found.text_length = get32(found.header + msg_text_length);
  found.deleted = (get32(found.header + msg_attribute) & attribute_deleted) != 0;
  if (found.subfield_length > subfields_limit)
    found.wrong = "its subfields are over 65536 bytes";
  else if (static_cast<off_t>(offset) + static_cast<off_t>(message_header_size) +
               static_cast<off_t>(found.subfield_length) >
           base.header_size)
    found.wrong = "its subfields run past the end of the header file (truncated base)";
  else if (static_cast<off_t>(found.text_offset) + static_cast<off_t>(found.text_length) >
           base.text_size)
    found.wrong = "its text runs past the end of the .jdt file (truncated base)";
  return found;
}

bool open_for_reading(const Link& link, Reading& base, bool& nothing, char* error,
                      size_t error_size) {
  nothing = false;
  char header_name[path_limit + 8];
  std::snprintf(header_name, sizeof header_name, "%s.jhr", link.area);
  struct stat info {};
  if (lstat(header_name, &info) != 0 && errno == ENOENT) {
    char dir[path_limit];
    watch_path(link, dir, sizeof dir);
    if (stat(dir, &info) == 0 && S_ISDIR(info.st_mode)) return nothing = true;  // none tossed yet
    std::snprintf(error, error_size, "%s: the JAM base's directory %s is not there (from %s)",
                  link.area, dir, link.file);
    return false;
  }
  if (!open_files(link, O_RDONLY, base.files, error, error_size)) return false;
  if (!lock_base(base.files, F_RDLCK, error, error_size)) return close_files(base.files), false;
  if (empty_base(base.files)) return close_files(base.files), nothing = true;
  if (!check_base_header(base.files, base.base, error, error_size))
    return close_files(base.files), false;
  base.header_size = file_size(base.files.header);
  base.text_size = file_size(base.files.text);
  off_t index_size = file_size(base.files.index);
  // Message numbers are 32 bits and start at 1; a base that claims more is read as far as they go.
  base.first = get32(base.base + base_first_number);
  if (base.first == 0) base.first = 1;
  base.count = static_cast<unsigned long long>(index_size) / index_record_size;
  if (base.first + base.count - 1 > 0xFFFFFFFFULL) base.count = 0x100000000ULL - base.first;
  return true;
}

// Where the header file holds headers the index does not list (a truncated .jdx, or a writer
// between its header and its index record): the end of the last listed header, or 0 when there
// is nothing past it.
uint32_t unlisted_headers(const Reading& base) {
  off_t end = base_header_size;
  for (unsigned long long i = base.count; i > 0; i--) {
    char record[index_record_size];
    if (!read_at(base.files.index, record, sizeof record,
                 static_cast<off_t>((i - 1) * index_record_size)))
      return 0;
    uint32_t offset = get32(record + 4);
    if (offset == no_header) continue;
    Found last = read_header(base, offset);
    if (last.wrong != nullptr) return 0;
    end =
        static_cast<off_t>(offset) + static_cast<off_t>(message_header_size + last.subfield_length);
    break;
  }
  char mark[sizeof signature];
  if (end + static_cast<off_t>(message_header_size) > base.header_size ||
      !read_at(base.files.header, mark, sizeof mark, end) ||
      std::memcmp(mark, signature, sizeof signature) != 0)
    return 0;
  return static_cast<uint32_t>(end);
}

}  // namespace

void limit_lock_waits(int total_ms) {
  waits.left_ms = total_ms;
}

bool jam_append(const Link& link, Message& message, Written& outcome, char* error,
                size_t error_size) {
  outcome = Written::nothing;
  JamFiles files;
  if (!open_files(link, O_RDWR | O_CREAT, files, error, error_size)) return false;
  bool held = false;
  if (!lock_base(files, F_WRLCK, error, error_size, &held)) {
    if (held) outcome = Written::busy;
    return close_files(files), false;
  }
  char base[base_header_size] = {}, base_before[base_header_size] = {};
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  const off_t header_before = file_size(files.header);
  const off_t text_before = file_size(files.text);
  const off_t index_before = file_size(files.index);
  if (header_before == 0 && (index_before != 0 || text_before != 0)) {
    std::snprintf(error, error_size,
                  "%s: the header file is empty but the base's index or texts are not; the base is "
                  "damaged (its tosser's maintenance can mend it)",
                  files.names[0]);
    return close_files(files), false;
  }
  bool fresh_base = header_before == 0;
  if (fresh_base) {
    std::memcpy(base, signature, sizeof signature);
    put32(base + base_created, now);
    put32(base + base_password, no_crc);
    put32(base + base_first_number, 1);
    char jlr[path_limit + 8];
    std::snprintf(jlr, sizeof jlr, "%s.jlr", link.area);
    const char* why = "";
    int last_read = open_regular(jlr, O_WRONLY | O_CREAT, why);
    if (last_read >= 0) close(last_read);
  } else if (!check_base_header(files, base, error, error_size)) {
    return close_files(files), false;
  }
  std::memcpy(base_before, base, sizeof base);
  if (index_before < 0 || text_before < 0 || index_before % index_record_size != 0) {
    std::snprintf(error, error_size,
                  "%s: the index is %lld bytes, not a whole number of records; the base is "
                  "damaged (its tosser's maintenance can mend it)",
                  files.names[2], static_cast<long long>(index_before));
    return close_files(files), false;
  }
  off_t header_end = fresh_base ? static_cast<off_t>(base_header_size) : header_before;
  uint32_t number = get32(base + base_first_number) +
                    static_cast<uint32_t>(index_before / static_cast<off_t>(index_record_size));
  char address[32];
  format_address(message.origin, address, sizeof address);
  size_t used = 0;
  char* sub = buffers.subfields;
  size_t room = sizeof buffers.subfields;
  used += put_subfield(sub + used, room - used, origin_address, address);
  used += put_subfield(sub + used, room - used, sender_name, message.from);
  used += put_subfield(sub + used, room - used, receiver_name, message.to);
  used += put_subfield(sub + used, room - used, subject_subfield, message.subject);
  used += put_subfield(sub + used, room - used, msgid_subfield, message.msgid);
  used += put_subfield(sub + used, room - used, pid_subfield, message.pid);
  for (int i = 0; i < message.kludge_count; i++)
    used += put_subfield(sub + used, room - used, fts_kludge, message.kludges[i]);
  char header[message_header_size] = {};
  std::memcpy(header, signature, sizeof signature);
  put16(header + msg_revision, 1);
  put32(header + msg_subfield_length, static_cast<uint32_t>(used));
  put32(header + msg_msgid_crc, jam_crc(message.msgid));
  put32(header + msg_reply_crc, no_crc);
  put32(header + msg_date_written, static_cast<uint32_t>(message.written));
  put32(header + msg_date_processed, 0);
  put32(header + msg_number, number);
  put32(header + msg_attribute,
        attribute_local | attribute_type_echo | (message.sent ? attribute_sent : 0));
  put32(header + msg_text_offset, static_cast<uint32_t>(text_before));
  put32(header + msg_text_length, static_cast<uint32_t>(message.text_size));
  put32(header + msg_password, no_crc);
  char index[index_record_size];
  put32(index, jam_crc(message.to));
  put32(index + 4, static_cast<uint32_t>(header_end));
  put32(base + base_active, get32(base + base_active) + 1);
  put32(base + base_mod_counter, get32(base + base_mod_counter) + 1);
  const char* failed = nullptr;
  bool base_touched = false;
  if (!write_at(files.text, message.text, message.text_size, text_before) ||
      fdatasync(files.text) != 0)
    failed = files.names[1];
  else if (!write_at(files.header, header, sizeof header, header_end) ||
           !write_at(files.header, buffers.subfields, used, header_end + sizeof header))
    failed = files.names[0];
  else if (!write_at(files.index, index, sizeof index, index_before) || fdatasync(files.index) != 0)
    failed = files.names[2];
  else if ((base_touched = true, !write_at(files.header, base, sizeof base, 0)) ||
           fdatasync(files.header) != 0)
    failed = files.names[0];
  if (failed == nullptr) {
    close_files(files);
    outcome = Written::whole;
    return true;
  }
  int saved = errno;
  int written = std::snprintf(error, error_size, "%s: cannot write the message: %s", failed,
                              std::strerror(saved));
  // Every file goes back to exactly what it was: the sizes before, and the base header's bytes
  // if they were written (a new base had none, and goes back to empty files).
  const char* undo_failed = nullptr;
  int undo_errno = 0;
  auto undo = [&](bool done, const char* name) {
    if (!done && undo_failed == nullptr) undo_failed = name, undo_errno = errno;
  };
  undo(ftruncate(files.index, index_before) == 0 && fdatasync(files.index) == 0, files.names[2]);
  if (base_touched && !fresh_base)
    undo(write_at(files.header, base_before, sizeof base_before, 0), files.names[0]);
  undo(ftruncate(files.header, header_before) == 0 && fdatasync(files.header) == 0, files.names[0]);
  undo(ftruncate(files.text, text_before) == 0 && fdatasync(files.text) == 0, files.names[1]);
  if (undo_failed != nullptr && written >= 0 && static_cast<size_t>(written) < error_size) {
    outcome = Written::in_doubt;
    std::snprintf(error + written, error_size - static_cast<size_t>(written),
                  "; putting the base back failed too: %s: %s; the base may be damaged (its "
                  "tosser's maintenance can mend it)",
                  undo_failed, std::strerror(undo_errno));
  } else if (undo_failed != nullptr) {
    outcome = Written::in_doubt;
  }
  close_files(files);
  return false;
}

namespace {

using Visit = bool (*)(Reading& base, unsigned long long number, uint32_t offset,
                       const Found& found, void* context);

// Goes through the messages numbered from `from` on: those the index lists, then those only the
// header file holds. `visit` is called for each that is not deleted, with what is wrong with it
// (if anything); it returns false to stop. `unlisted` tells whether headers past the index were
// walked.
void each_message(Reading& base, unsigned long long from, Visit visit, void* context,
                  bool& unlisted) {
  unlisted = false;
  unsigned long long start = from >= base.first ? from - base.first : 0;
  for (unsigned long long i = start; i < base.count; i++) {
    char record[index_record_size];
    Found found;
    uint32_t offset = no_header;
    if (!read_at(base.files.index, record, sizeof record,
                 static_cast<off_t>(i * index_record_size))) {
      found.wrong = "its index record cannot be read";
    } else {
      offset = get32(record + 4);
      if (offset == no_header) continue;  // deleted and packed away
      found = read_header(base, offset);
      if (found.wrong == nullptr && found.deleted) continue;
    }
    if (!visit(base, base.first + i, offset, found, context)) return;
  }
  uint32_t offset = unlisted_headers(base);
  while (offset != 0 && static_cast<off_t>(offset) < base.header_size) {
    Found found = read_header(base, offset);
    if (found.wrong != nullptr) return;  // the end of what a writer has finished
    unsigned long long number = get32(found.header + msg_number);
    uint32_t next = offset + static_cast<uint32_t>(message_header_size + found.subfield_length);
    if (number >= from && number >= base.first + base.count && !found.deleted) {
      unlisted = true;
      if (!visit(base, number, offset, found, context)) return;
    }
    offset = next;
  }
}

// Reads a message's subfields and text into `message`; what is wrong, or null.
const char* read_message(const Reading& base, uint32_t offset, const Found& found,
                         Message& message) {
  if (!read_at(base.files.header, buffers.subfields, found.subfield_length,
               offset + message_header_size) ||
      !take_subfields(buffers.subfields, found.subfield_length, message))
    return "its subfields are damaged";
  if (!read_at(base.files.text, buffers.text, found.text_length, found.text_offset))
    return "its text cannot be read";
  message.written = get32(found.header + msg_date_written);
  message.text = buffers.text;
  message.text_size = found.text_length;
  return nullptr;
}

struct ReadAll {
  unsigned long long created = 0;
  unsigned long long& position;
  MessageSink on_message;
  ProblemSink on_problem;
  void* context;
};

// The position moves on to `number` and never back: the headers past the index may hold their
// numbers in any order, and one read after a higher number must not be read again.
void read_past(ReadAll& reading, unsigned long long number) {
  if (number > (reading.position & 0xFFFFFFFFULL)) reading.position = reading.created | number;
}

bool read_one(Reading& base, unsigned long long number, uint32_t offset, const Found& found,
              void* context) {
  ReadAll& reading = *static_cast<ReadAll*>(context);
  char problem[problem_limit];
  char where[path_limit + 40];
  std::snprintf(where, sizeof where, "%s message #%llu", base.files.names[0], number);
  const char* wrong = found.wrong;
  if (wrong == nullptr && found.text_length > body_limit) {
    read_past(reading, number);
    std::snprintf(problem, sizeof problem,
                  "%s: its text is %u bytes, over the %zu-byte limit; skipped", where,
                  found.text_length, body_limit);
    reading.on_problem(problem, reading.context);
    return true;
  }
  Message message;
  if (wrong == nullptr) wrong = read_message(base, offset, found, message);
  if (wrong != nullptr && changed_lately(base.files)) return false;  // a writer at work: next time
  if (wrong != nullptr) {
    read_past(reading, number);
    std::snprintf(problem, sizeof problem, "%s: %s; skipped", where, wrong);
    reading.on_problem(problem, reading.context);
    return true;
  }
  if (!reading.on_message(message, where, reading.context)) return false;
  read_past(reading, number);
  return true;
}

struct Search {
  const char* msgid;
  uint32_t crc;
  bool found = false;
};

bool look_for_msgid(Reading& base, unsigned long long, uint32_t offset, const Found& found,
                    void* context) {
  Search& search = *static_cast<Search*>(context);
  if (found.wrong != nullptr || get32(found.header + msg_msgid_crc) != search.crc) return true;
  Message message;
  if (read_message(base, offset, found, message) == nullptr &&
      std::strcmp(message.msgid, search.msgid) == 0)
    search.found = true;
  return !search.found;
}

}  // namespace

bool jam_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size) {
  Reading base;
  bool nothing = false;
  if (!open_for_reading(link, base, nothing, error, error_size)) return false;
  if (nothing) return true;
  // The position is the base's creation stamp above the last message number read: a base made
  // anew (or replaced by another) is read from its start again.
  unsigned long long created = static_cast<unsigned long long>(get32(base.base + base_created))
                               << 32;
  unsigned long long last = position >> 32 == created >> 32 ? position & 0xFFFFFFFFULL : 0;
  // A base packed and numbered anew ends below the position: read it from its start again.
  uint32_t unlisted_at = unlisted_headers(base);
  if (last >= base.first + base.count && unlisted_at == 0) last = 0;
  position = created | last;
  ReadAll reading{created, position, on_message, on_problem, context};
  bool unlisted = false;
  each_message(base, last + 1, read_one, &reading, unlisted);
  if (unlisted && !changed_lately(base.files)) {
    char problem[problem_limit];
    std::snprintf(problem, sizeof problem,
                  "%s: the index lists %llu message%s, but the header file holds more, read from "
                  "it; the index is truncated (the tosser's maintenance can rebuild it)",
                  base.files.names[2], base.count, base.count == 1 ? "" : "s");
    on_problem(problem, context);
  }
  close_files(base.files);
  return true;
}

bool jam_holds_msgid(const Link& link, const char* msgid, bool& found, char* error,
                     size_t error_size) {
  found = false;
  Reading base;
  bool nothing = false;
  if (!open_for_reading(link, base, nothing, error, error_size)) return false;
  if (nothing) return true;
  Search search{msgid, jam_crc(msgid)};
  unsigned long long from =
      base.count > msgid_search_depth ? base.first + base.count - msgid_search_depth : base.first;
  bool unlisted = false;
  each_message(base, from, look_for_msgid, &search, unlisted);
  close_files(base.files);
  found = search.found;
  return true;
}
}  // namespace interbbs
