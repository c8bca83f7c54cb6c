#include "pc/pass_skip.h"

#include <cstring>

#include "pc/busy_wait.h"
#include "pc/pc.h"
#include "pc/vga.h"

namespace pc::pass_skip {

PassRecord Passes;

namespace {

uint8_t Snapshot[TextCells * 2];

// The stretches of line `line` of the frame that began at `frame_dot`: its display ends where
// its blank begins.
Ns BlankBegins(uint64_t frame_dot, int line) {
  return vga::TimeOfDot(frame_dot + vga::StatusStretchTable.at[2 * line].end);
}
Ns BlankEnds(uint64_t frame_dot, int line) {
  return vga::TimeOfDot(frame_dot + vga::StatusStretchTable.at[2 * line + 1].end);
}

// Whether line `line` has a blank of its own, with the next line's display after it (the last
// visible line's blank runs on into the vertical blanking).
bool PlainBlank(int line) {
  return line >= 0 && line < vga::VisibleLines - 1;
}

// The latest read, in the blank of a line after `*line`, that the program's next pass may begin
// with (its line into `*line`): every pass in between, begun at the same place of its line's
// stretches, would find the blank and the display with the same reads as the last one did, and
// ends before anything falls due.
Ns Furthest(Ns at, Ns next, uint64_t frame_dot, int* line) {
  const PassRecord& p = Passes;
  Ns target = next;
  int j = *line;
  for (Ns first = next; PlainBlank(j); ++j) {
    const Ns blank_ends = BlankEnds(frame_dot, j);
    if (first + p.blank_last_after >= blank_ends || first + p.display_first_after < blank_ends)
      break;
    const Ns next_blank = BlankBegins(frame_dot, j + 1);
    if (first + p.length >= next_blank) break;
    const Ns then = busy_wait::ReadAtOrAfter(at, next_blank);
    if (then >= Clock.quiet_until) break;
    target = first = then;
    ++Passes.skipped;
  }
  *line = j;
  return target;
}

}  // namespace

Ns PassStart(ReadSite site, Ns at, Ns next) {
  PassRecord& p = Passes;
  if (!p.allowed) return next;
  const int stretch = vga::Vga.status_stretch;
  const uint64_t frame_dot = vga::Vga.status_frame_dot;
  const int line = stretch / 2;
  const bool at_line_display = stretch % 2 == 0 && PlainBlank(line);
  // The pass that ends here, beside the one before it: it found the blank's end within itself.
  const bool another_pass = at_line_display && !p.disturbed && site == p.site &&
                            p.blank_last >= p.began && p.display_first > p.blank_last;
  if (another_pass) {
    const Ns length = at - p.began, blank_last = p.blank_last - p.began,
             display_first = p.display_first - p.began;
    const bool alike = length == p.length && blank_last == p.blank_last_after &&
                       display_first == p.display_first_after;
    p.alike = alike ? p.alike + 1 : 0;
    p.length = length;
    p.blank_last_after = blank_last;
    p.display_first_after = display_first;
  } else {
    p.alike = 0;
  }
  p.site = site;
  p.disturbed = false;
  // The pass that begins at `target`, in the blank of line `target_line`.
  Ns target = next;
  int target_line = line;
  if (p.alike == 0 || !at_line_display) {
    p.snapshot_taken = false;  // its bytes stay: most often the window is still the same
  } else {
    // The snapshot holds the window as the pass before left it once it is taken.
    const bool unchanged = std::memcmp(Snapshot, TextWindow, sizeof Snapshot) == 0;
    if (!unchanged) std::memcpy(Snapshot, TextWindow, sizeof Snapshot);
    if (unchanged && p.snapshot_taken) target = Furthest(at, next, frame_dot, &target_line);
    p.snapshot_taken = true;
  }
  p.began = target;
  if (target != next) {
    vga::Vga.status_value = vga::StatusStretchTable.at[2 * target_line + 1].value;
    vga::Vga.status_since = BlankBegins(frame_dot, target_line);
    vga::Vga.status_until = BlankEnds(frame_dot, target_line);
    vga::Vga.status_stretch = 2 * target_line + 1;
  }
  return target;
}

void SetAllowed(bool allowed) {
  Passes.allowed = allowed;
  Passes.disturbed = true;
}

}  // namespace pc::pass_skip
