// The JAM message base: .jhr (a 1024-byte base header, then per message a 76-byte header and its
// subfields), .jdt (the texts), .jdx (per message number the CRC-32 of the lower-cased receiver
// and the header's offset) and .jlr (last-read records, which we leave alone). All numbers are
// little-endian. Writers hold a lock on the first byte of the .jhr, as the JAM API does.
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
constexpr uint32_t attribute_type_echo = 0x01000000;
constexpr uint32_t attribute_deleted = 0x80000000;
constexpr int lock_attempts = 200;  // of 50 ms each
constexpr int fresh_seconds = 10;   // a damaged message this young may still be being written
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

void close_files(JamFiles& files) {
  if (files.header >= 0) close(files.header);  // releases the lock as well
  if (files.text >= 0) close(files.text);
  if (files.index >= 0) close(files.index);
  files.header = files.text = files.index = -1;
}

// Both leave errno as the failing call left it; a file that ends before the bytes asked for
// (or takes none) says so in errno too, so that a caller's strerror never tells a stale cause.
bool read_at(int fd, char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t got = pread(fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = ENODATA;
    if (got <= 0) return false;
    data += got, size -= static_cast<size_t>(got), offset += got;
  }
  return true;
}

bool write_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t put = pwrite(fd, data, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return false;
    data += put, size -= static_cast<size_t>(put), offset += put;
  }
  return true;
}

off_t file_size(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_size : -1;
}

// Locks the first byte of the header file, waiting a while for another writer to finish.
bool lock_base(const JamFiles& files, short kind, char* error, size_t error_size) {
  struct flock lock {};
  lock.l_type = kind;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (int attempt = 0; attempt < lock_attempts; attempt++) {
    if (fcntl(files.header, F_SETLK, &lock) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) break;
    usleep(50 * 1000);
  }
  std::snprintf(
      error, error_size, "%s: cannot lock the JAM base: %s", files.names[0],
      errno == EACCES || errno == EAGAIN ? "another program holds it" : std::strerror(errno));
  return false;
}

bool open_files(const Link& link, int flags, JamFiles& files, char* error, size_t error_size) {
  static constexpr const char* extensions[3] = {".jhr", ".jdt", ".jdx"};
  int* fds[3] = {&files.header, &files.text, &files.index};
  for (int i = 0; i < 3; i++) {
    std::snprintf(files.names[i], sizeof files.names[i], "%s%s", link.area, extensions[i]);
    *fds[i] = open(files.names[i], flags | O_CLOEXEC | O_NOCTTY, 0644);
    if (*fds[i] < 0) {
      std::snprintf(error, error_size, "%s: cannot open the JAM base: %s (from %s)", files.names[i],
                    std::strerror(errno), link.file);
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

}  // namespace

bool jam_append(const Link& link, Message& message, char* error, size_t error_size) {
  JamFiles files;
  if (!open_files(link, O_RDWR | O_CREAT, files, error, error_size)) return false;
  if (!lock_base(files, F_WRLCK, error, error_size)) return close_files(files), false;
  char base[base_header_size] = {};
  uint32_t now = static_cast<uint32_t>(time(nullptr));
  if (file_size(files.header) == 0 && (file_size(files.index) != 0 || file_size(files.text) != 0)) {
    std::snprintf(error, error_size,
                  "%s: the header file is empty but the base's index or texts are not; the base is "
                  "damaged (its tosser's maintenance can mend it)",
                  files.names[0]);
    return close_files(files), false;
  }
  if (file_size(files.header) == 0) {  // a new base
    std::memcpy(base, signature, sizeof signature);
    put32(base + base_created, now);
    put32(base + base_password, no_crc);
    put32(base + base_first_number, 1);
    char jlr[path_limit + 8];
    std::snprintf(jlr, sizeof jlr, "%s.jlr", link.area);
    int last_read = open(jlr, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (last_read >= 0) close(last_read);
  } else if (!check_base_header(files, base, error, error_size)) {
    return close_files(files), false;
  }
  off_t index_size = file_size(files.index);
  off_t text_size = file_size(files.text);
  off_t header_end = file_size(files.header);
  if (header_end < static_cast<off_t>(base_header_size)) header_end = base_header_size;
  if (index_size < 0 || text_size < 0 || index_size % index_record_size != 0) {
    std::snprintf(error, error_size,
                  "%s: the index is %lld bytes, not a whole number of records; the base is "
                  "damaged (its tosser's maintenance can mend it)",
                  files.names[2], static_cast<long long>(index_size));
    return close_files(files), false;
  }
  uint32_t number = get32(base + base_first_number) +
                    static_cast<uint32_t>(index_size / static_cast<off_t>(index_record_size));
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
  put32(header + msg_attribute, attribute_local | attribute_type_echo);
  put32(header + msg_text_offset, static_cast<uint32_t>(text_size));
  put32(header + msg_text_length, static_cast<uint32_t>(message.text_size));
  put32(header + msg_password, no_crc);
  char index[index_record_size];
  put32(index, jam_crc(message.to));
  put32(index + 4, static_cast<uint32_t>(header_end));
  put32(base + base_active, get32(base + base_active) + 1);
  put32(base + base_mod_counter, get32(base + base_mod_counter) + 1);
  const char* failed = nullptr;
  if (!write_at(files.text, message.text, message.text_size, text_size) ||
      fdatasync(files.text) != 0)
    failed = files.names[1];
  else if (!write_at(files.header, header, sizeof header, header_end) ||
           !write_at(files.header, buffers.subfields, used, header_end + sizeof header))
    failed = files.names[0];
  else if (!write_at(files.index, index, sizeof index, index_size) || fdatasync(files.index) != 0)
    failed = files.names[2];
  else if (!write_at(files.header, base, sizeof base, 0) || fdatasync(files.header) != 0)
    failed = files.names[0];
  if (failed != nullptr) {
    int saved = errno;
    // Leave the base as it was: what was appended is cut off again.
    if (ftruncate(files.index, index_size) != 0 || ftruncate(files.text, text_size) != 0 ||
        ftruncate(files.header, header_end) != 0) {
    }
    std::snprintf(error, error_size, "%s: cannot write the message: %s", failed,
                  std::strerror(saved));
    return close_files(files), false;
  }
  close_files(files);
  return true;
}

bool jam_read(const Link& link, unsigned long long& position, MessageSink on_message,
              ProblemSink on_problem, void* context, char* error, size_t error_size) {
  char header_name[path_limit + 8];
  std::snprintf(header_name, sizeof header_name, "%s.jhr", link.area);
  if (access(header_name, F_OK) != 0 && errno == ENOENT) {
    char dir[path_limit];
    watch_path(link, dir, sizeof dir);
    struct stat info {};
    if (stat(dir, &info) == 0 && S_ISDIR(info.st_mode)) return true;  // no message tossed yet
    std::snprintf(error, error_size, "%s: the JAM base's directory %s is not there (from %s)",
                  link.area, dir, link.file);
    return false;
  }
  JamFiles files;
  if (!open_files(link, O_RDONLY, files, error, error_size)) return false;
  if (!lock_base(files, F_RDLCK, error, error_size)) return close_files(files), false;
  char base[base_header_size];
  if (!check_base_header(files, base, error, error_size)) return close_files(files), false;
  off_t header_size = file_size(files.header), text_size = file_size(files.text);
  off_t index_size = file_size(files.index);
  // The position is the base's creation stamp above the last message number read: a base made
  // anew (or replaced by another) is read from its start again.
  unsigned long long created = static_cast<unsigned long long>(get32(base + base_created)) << 32;
  unsigned long long last = position >> 32 == created >> 32 ? position & 0xFFFFFFFFULL : 0;
  position = created | last;
  // Message numbers are 32 bits and start at 1; a base that claims more is read as far as they go.
  unsigned long long first = get32(base + base_first_number);
  if (first == 0) first = 1;
  unsigned long long count = static_cast<unsigned long long>(index_size) / index_record_size;
  if (first + count - 1 > 0xFFFFFFFFULL) count = 0x100000000ULL - first;
  // A base packed and numbered anew ends below the position: read it from its start again.
  if (last >= first + count) last = 0;
  position = created | last;
  unsigned long long start = last >= first ? last - first + 1 : 0;
  char problem[problem_limit];
  char where[path_limit + 40];
  for (unsigned long long i = start; i < count; i++) {
    unsigned long long number = first + i;
    position = created | number;
    std::snprintf(where, sizeof where, "%s message #%llu", files.names[0], number);
    char record[index_record_size];
    if (!read_at(files.index, record, sizeof record, static_cast<off_t>(i * index_record_size))) {
      std::snprintf(problem, sizeof problem, "%s: cannot read its index record: %s; skipped", where,
                    std::strerror(errno));
      on_problem(problem, context);
      continue;
    }
    uint32_t offset = get32(record + 4);
    if (offset == no_header) continue;  // deleted and packed away
    char header[message_header_size];
    const char* wrong = nullptr;
    if (offset < base_header_size ||
        static_cast<off_t>(offset) + static_cast<off_t>(message_header_size) > header_size) {
      wrong = "its header lies beyond the end of the header file (truncated base)";
    } else if (!read_at(files.header, header, sizeof header, offset)) {
      wrong = "its header cannot be read";
    } else if (std::memcmp(header, signature, sizeof signature) != 0) {
      wrong = "its header has no JAM signature (bad index or damaged header file)";
    }
    uint32_t subfield_length = 0, text_offset = 0, text_length = 0;
    if (wrong == nullptr) {
      subfield_length = get32(header + msg_subfield_length);
      text_offset = get32(header + msg_text_offset);
      text_length = get32(header + msg_text_length);
      if (get32(header + msg_attribute) & attribute_deleted) continue;
      if (subfield_length > subfields_limit)
        wrong = "its subfields are over 65536 bytes";
      else if (static_cast<off_t>(offset) + static_cast<off_t>(message_header_size) +
                   static_cast<off_t>(subfield_length) >
               header_size)
        wrong = "its subfields run past the end of the header file (truncated base)";
      else if (static_cast<off_t>(text_offset) + static_cast<off_t>(text_length) > text_size)
        wrong = "its text runs past the end of the .jdt file (truncated base)";
    }
    if (wrong == nullptr && text_length > body_limit) {
      std::snprintf(problem, sizeof problem,
                    "%s: its text is %u bytes, over the %zu-byte limit; skipped", where,
                    text_length, body_limit);
      on_problem(problem, context);
      continue;
    }
    Message message;
    if (wrong == nullptr &&
        (!read_at(files.header, buffers.subfields, subfield_length, offset + message_header_size) ||
         !take_subfields(buffers.subfields, subfield_length, message)))
      wrong = "its subfields are damaged";
    if (wrong == nullptr && !read_at(files.text, buffers.text, text_length, text_offset))
      wrong = "its text cannot be read";
    if (wrong != nullptr && changed_lately(files)) {
      position = created | (number - 1);  // a writer without the lock may be at work: next time
      break;
    }
    if (wrong != nullptr) {
      std::snprintf(problem, sizeof problem, "%s: %s; skipped", where, wrong);
      on_problem(problem, context);
      continue;
    }
    message.written = get32(header + msg_date_written);
    message.text = buffers.text;
    message.text_size = text_length;
    on_message(message, where, context);
  }
  close_files(files);
  return true;
}
}  // namespace interbbs
