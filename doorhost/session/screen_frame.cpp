// The frame's sequences: DECSTBM (CSI top ; bottom r) for the scroll region; DECLRMM (CSI ? 69
// h), DECSLRM (CSI left ; right s) and DECOM (CSI ? 6 h) for the margins, so that the door's
// positions count from the margins' corner. DECSTBM, DECSLRM and DECOM home the cursor.

#include "doorhost/session/screen_frame.h"

#include <cstdio>

namespace screen_frame {
namespace {

constexpr char door_region[] = "\x1b[1;25r";
constexpr char whole_region[] = "\x1b[r";
// DECSC and DECRC: the cursor's position kept over a change of the region, origin mode with it.
constexpr char save_cursor[] =
    "\x1b"
    "7";
constexpr char restore_cursor[] =
    "\x1b"
    "8";

struct Frame {
  int columns = 0;  // the terminal's size, 0 when unknown
  int rows = 0;
  bool tall = false;
  bool centred = false;
  int left = 1;
};

Frame frame;

size_t put(char* out, size_t at, const char* text) {
  int length = std::snprintf(out + at, sequence_limit - at, "%s", text);
  return at + static_cast<size_t>(length);
}

}  // namespace

void reset() {
  frame = Frame{};
}

void choose(int columns, int rows, bool margins) {
  frame = Frame{};
  frame.columns = columns > 0 ? columns : 0;
  frame.rows = rows > 0 ? rows : 0;
  frame.tall = frame.rows > door_rows;
  frame.centred = margins && frame.columns > door_columns;
  if (frame.centred) frame.left = (frame.columns - door_columns) / 2 + 1;
}

bool tall() {
  return frame.tall;
}

bool centred() {
  return frame.centred;
}

int left() {
  return frame.left;
}

int rows() {
  return frame.tall ? door_rows : frame.rows;
}

int columns() {
  return frame.centred ? door_columns : frame.columns;
}

size_t enter(char* out) {
  size_t at = 0;
  out[0] = '\0';
  if (frame.tall) at = put(out, at, door_region);
  if (frame.centred) {
    char margins[32];
    std::snprintf(margins, sizeof margins, "\x1b[?69h\x1b[%d;%ds\x1b[?6h", frame.left,
                  frame.left + door_columns - 1);
    at = put(out, at, margins);
  }
  return at;
}

size_t resize(int columns, int rows, char* out) {
  bool was_tall = frame.tall;
  frame.columns = columns > 0 ? columns : frame.columns;
  frame.rows = rows > 0 ? rows : frame.rows;
  frame.tall = frame.rows > door_rows;
  out[0] = '\0';
  if (!frame.tall && !was_tall) return 0;
  size_t at = put(out, 0, save_cursor);
  at = put(out, at, frame.tall ? door_region : whole_region);
  return put(out, at, restore_cursor);
}

size_t leave(char* out) {
  size_t at = 0;
  out[0] = '\0';
  if (frame.centred) at = put(out, at, "\x1b[?6l\x1b[?69l");
  if (frame.tall) at = put(out, at, whole_region);
  return at;
}

}  // namespace screen_frame
