// The record as the wall's parts open it: checked, mended and made complete. A damaged record is
// moved aside with the time in its name and made again from the wall's lines (their authors
// unknown), keeping what can still be read of its MSGIDs and read positions; the wall's lines
// that the record lacks (stored while it could not be written) are taken in, marked recovered.
// Every change happens under the wall's lock, so one process mends and tells it.
#pragma once

#include <cstddef>

namespace record_open {

constexpr size_t note_limit = 4096;

// What an open did besides opening, for the caller to tell once.
struct Told {
  char mended[note_limit] = {};     // a damaged record moved aside and made again
  char recovered[note_limit] = {};  // wall lines taken in, or that could not be
  bool lines_missed = false;        // the record lacks wall lines that it could not take in
};

// Opens the record of `data_dir` for a writer; the caller holds the wall's lock. Makes it when
// missing and `make` is set (else false with `missing`). The newest `leave_out` wall lines are
// not taken in: the line the caller is adding. A record that another process moved aside
// meanwhile is followed to the new one. `damage` (or nullptr) is what a change on the open
// record met, when it found it damaged: that record is then mended.
bool open_locked(const char* data_dir, bool make, int leave_out, const char* damage, Told& told,
                 bool& missing, char* error, size_t error_size);

// The same without the lock: it is taken only when there is something to mend or to take in.
bool open(const char* data_dir, bool make, Told& told, bool& missing, char* error,
          size_t error_size);

// The wall lines of `data_dir` that the open record lacks; -1 with `error` when the wall or
// the record cannot be read. For `doorhost check`, which changes nothing.
int lacking(const char* data_dir, char* numbers, size_t numbers_size, char* error,
            size_t error_size);

}  // namespace record_open
