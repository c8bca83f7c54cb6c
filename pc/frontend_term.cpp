// The term frontend: the emulated screen in a terminal or a BBS caller's terminal on standard
// input and output. It asks the terminal what it can do, draws character cells (or sixel
// pictures) of each frame, sending only what changed and dropping frames the terminal cannot
// take yet, turns the terminal's keys into set-1 codes, plays the music through SDL's audio, and
// puts the terminal back as it was, leaving the final page and the cursor where the program
// left them. A terminal of 24 rows is asked for a 25th (the window operation most emulators
// honour); where it stays at 24, the picture's top row is left out (a sixel picture is made
// smaller instead), and a note says so at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/frontend.h"
#include "pc/machine.h"
#include "pc/sdl_audio.h"
#include "pc/term_decoder.h"
#include "pc/term_keys.h"
#include "pc/term_screen.h"
#include "pc/term_sixel.h"
#include "pc/term_tty.h"
#include "pc/vga.h"

namespace pc {

namespace {

constexpr int QueryWaitMs = 1000;  // for the terminal's answers to the start-up queries
constexpr int ResizeWaitMs = 300;  // for a terminal to take the 25th row it was asked for
constexpr int InputChunk = 256;
constexpr int NoteLimit = 400;
constexpr int PictureWidth = 720, PictureHeight = 400;
constexpr int FewestRows = term::Rows - 1;  // one row short: the picture's top row is left out
constexpr const char* Queries = "\x1b[?u\x1b[16t\x1b[c";  // kitty flags, cell size, attributes
constexpr const char* Setup = "\x1b[?25l\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
constexpr const char* SixelSetup = "\x1b[?8452h";  // the cursor stays beside an image
constexpr const char* KittyPush = "\x1b[>3u";      // disambiguate keys, report event types

struct TermRecord {
  bool sixel = false;
  bool kitty = false;
  bool too_small = false;
  bool input_closed = false;
  tty::Size size;
  int cell_height = 0;  // pixels of one text row, for sixel bands; 0 when not known
  FrameInfo last{};
  bool have_last = false;
  int stop_code = KeepRunning;
  char message[NoteLimit] = {};  // why the run was stopped, shown once the terminal is back
  bool sixel_whole = true;       // the next sixel picture is sent whole
  int sixel_width = PictureWidth, sixel_height = PictureHeight;  // made smaller to fit
  bool asked_rows = false;    // the terminal was asked for its 25th row
  bool top_left_out = false;  // the picture's top row was left out at some time of the run
  bool made_smaller = false;  // the sixel picture was made smaller at some time of the run
  term::Cells cells;
};
TermRecord Term;

uint64_t HostMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

bool SizeTooSmall(const tty::Size& s) {
  return s.columns > 0 && s.rows > 0 && (s.columns < term::Columns || s.rows < FewestRows);
}

bool RowsShort(const tty::Size& s) {
  return s.rows > 0 && s.rows < term::Rows;
}

// The restore sequence: colours, palette, keyboard mode, wrapping, sixel placement, cursor.
size_t RestoreBytes(char* out, size_t room, bool palette, bool kitty, bool sixel) {
  return static_cast<size_t>(std::snprintf(out, room, "\x1b[0m%s%s%s\x1b[?7h\x1b[?25h",
                                           palette ? "\x1b]104\x1b\\" : "", kitty ? "\x1b[<u" : "",
                                           sixel ? "\x1b[?8452l" : ""));
}

term::ColourMode ChooseColours(const char* option) {
  if (option) {
    if (std::strcmp(option, "palette") == 0) return term::ColourMode::Palette;
    if (std::strcmp(option, "ansi16") == 0) return term::ColourMode::Ansi16;
    return term::ColourMode::TrueColor;
  }
  const char* colorterm = std::getenv("COLORTERM");
  if (colorterm &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return term::ColourMode::TrueColor;
  if (term::Decoder.cterm) return term::ColourMode::Palette;
  // Terminals known to take OSC 4 for their 16 colours.
  const char* name = std::getenv("TERM");
  constexpr const char* Takers[] = {"xterm",  "rxvt", "foot",   "kitty",   "alacritty", "wezterm",
                                    "mlterm", "tmux", "screen", "konsole", "vte",       "contour"};
  if (name && tty::OutputIsTerminal())
    for (const char* t : Takers)
      if (std::strncmp(name, t, std::strlen(t)) == 0) return term::ColourMode::Palette;
  return term::ColourMode::Ansi16;
}

// Sends the queries and reads the answers until the attributes answer (which every terminal
// that answers anything sends) or the wait is over; keys typed meanwhile are kept.
void AskTerminal() {
  if (!tty::WriteNow(Queries, std::strlen(Queries))) return;
  uint64_t until = HostMs() + QueryWaitMs;
  uint8_t in[InputChunk];
  while (!term::Decoder.attributes_answered) {
    uint64_t now = HostMs();
    if (now >= until) break;
    int n = tty::Read(in, sizeof in, static_cast<int>(until - now));
    if (n < 0) break;
    term::Decode(in, n, HostMs());
  }
}

// Asks a terminal of 24 rows for a 25th and gives it a moment to take it; keys typed meanwhile
// are kept.
void AskForTheLastRow() {
  if (!RowsShort(Term.size) || SizeTooSmall(Term.size)) return;
  char ask[32];
  int n = std::snprintf(ask, sizeof ask, "\x1b[8;%d;%dt", term::Rows, Term.size.columns);
  if (!tty::WriteNow(ask, static_cast<size_t>(n))) return;
  Term.asked_rows = true;
  uint64_t until = HostMs() + ResizeWaitMs;
  uint8_t in[InputChunk];
  for (;;) {
    if (tty::TakeResize()) Term.size = tty::TerminalSize();
    uint64_t now = HostMs();
    if (!RowsShort(Term.size) || now >= until) break;
    int got = tty::Read(in, sizeof in, 10);
    if (got < 0) break;
    term::Decode(in, got, HostMs());
  }
}

// The part of the picture the terminal shows: all of it, or on 24 rows all but its top row
// (the status bar and the closing page's text stay); a sixel picture is made smaller instead
// to the rows and pixels there are.
void FitPicture() {
  bool rows_short = RowsShort(Term.size) && !SizeTooSmall(Term.size);
  int shown = rows_short ? Term.size.rows : term::Rows;
  term::ShowRows(Term.sixel ? 0 : term::Rows - shown, shown);
  Term.top_left_out = Term.top_left_out || term::Screen.top > 0;
  Term.sixel_width = PictureWidth;
  Term.sixel_height = PictureHeight;
  int room_height = Term.size.y_pixels > 0                       ? Term.size.y_pixels
                    : Term.cell_height > 0 && Term.size.rows > 0 ? Term.cell_height * Term.size.rows
                                                                 : PictureHeight;
  int room_width = Term.size.x_pixels > 0 ? Term.size.x_pixels : PictureWidth;
  double scale = std::min({1.0, static_cast<double>(room_height) / PictureHeight,
                           static_cast<double>(room_width) / PictureWidth});
  if (Term.sixel && scale < 1.0) {
    Term.sixel_width = std::max(1, static_cast<int>(PictureWidth * scale));
    Term.sixel_height = std::max(1, static_cast<int>(PictureHeight * scale));
    Term.made_smaller = true;
  }
  Term.sixel_whole = true;
}

// A message in place of the picture while the terminal is too small.
void ShowTooSmall() {
  char text[200];
  int n = std::snprintf(text, sizeof text,
                        "\x1b[0m\x1b[H\x1b[2Jrelinfo needs a terminal of at least %dx%d; this one "
                        "is %dx%d.",
                        term::Columns, FewestRows, Term.size.columns, Term.size.rows);
  std::memcpy(tty::Buffer(), text, static_cast<size_t>(n));
  tty::Submit(static_cast<size_t>(n));
  term::ForgetShown();
  Term.sixel_whole = true;
}

void SixelFrame(const FrameView& view) {
  if (!view.rgb || view.last_line < view.first_line) return;
  const uint8_t* rgb = view.rgb;
  int width = view.width, height = view.height;
  int first_line = view.first_line, last_line = view.last_line;
  if (Term.sixel_width < width || Term.sixel_height < height) {
    rgb = term_sixel::Smaller(view.rgb, width, height, Term.sixel_width, Term.sixel_height);
    first_line = first_line * Term.sixel_height / height;
    last_line = std::min(Term.sixel_height - 1,
                         ((last_line + 1) * Term.sixel_height + height - 1) / height - 1);
    width = Term.sixel_width;
    height = Term.sixel_height;
  }
  int first = 0, last = height - 1;
  int row = 0;
  if (!Term.sixel_whole && Term.cell_height > 0) {
    row = first_line / Term.cell_height;
    first = row * Term.cell_height;
    last = std::min(height - 1, (last_line / Term.cell_height + 1) * Term.cell_height - 1);
  }
  term::Cells& cells = Term.cells;
  term::TakeCells(view, &cells);  // for the 16 colours
  char* out = tty::Buffer();
  int n = std::snprintf(out, 32, "\x1b[%dH", row + 1);
  size_t bytes = term_sixel::Encode(rgb, width, first, last, cells.colours, out + n,
                                    tty::WriterBytesLimit - static_cast<size_t>(n));
  if (bytes == 0) return;
  tty::Submit(bytes + static_cast<size_t>(n));
  Term.sixel_whole = false;
}

bool Check(const MachineConfig& config) {
  if (tty::OutputIsFile()) {
    std::fprintf(stderr,
                 "relinfo: the term frontend draws on a terminal or a BBS door's pipe; standard "
                 "output is a file\n");
    return false;
  }
  tty::Size size = tty::TerminalSize();
  if (SizeTooSmall(size)) {
    std::fprintf(stderr,
                 "relinfo: the terminal is %dx%d; the show needs at least %dx%d. Enlarge the "
                 "window, or run it without a terminal: relinfo --frontend headless\n",
                 size.columns, size.rows, term::Columns, FewestRows);
    return false;
  }
  (void)config;  // a sixel picture is made smaller to the pixels there are
  return true;
}

bool Open(const MachineConfig& config) {
  Term = TermRecord{};
  term::ResetDecoder();
  term::ResetKeys();
  Term.size = tty::TerminalSize();
  // The sound card first, so that a note on its absence stands before the show and the show's
  // screen covers it; nothing of it is left over the closing page.
  char why[200];
  if (!config.mute && !sdl_audio::Open(why, sizeof why)) {
    std::fprintf(stderr, "relinfo: no sound device (%s); the music stays silent\n", why);
    std::fflush(stderr);
  }
  // Until the modes are known, an emergency way out resets what may already be set.
  char restore[tty::RestoreBytesLimit];
  size_t restore_size = RestoreBytes(restore, sizeof restore, true, true, true);
  tty::Enter(restore, restore_size);
  AskForTheLastRow();
  AskTerminal();
  Term.kitty = term::Decoder.kitty_answered;
  term::Decoder.kitty = Term.kitty;
  term::ColourMode colours = ChooseColours(config.colours);
  term::ResetScreen(colours, std::strcmp(config.charset, "cp437") == 0 ? term::Charset::Cp437
                                                                       : term::Charset::Utf8);
  bool auto_sixel = std::strcmp(config.graphics, "auto") == 0 && term::Decoder.sixel &&
                    !SizeTooSmall(Term.size) &&
                    (Term.size.y_pixels == 0 || Term.size.y_pixels >= PictureHeight);
  Term.sixel = (std::strcmp(config.graphics, "sixel") == 0 || auto_sixel) && term_sixel::Open();
  Term.cell_height = term::Decoder.cell_height;
  if (Term.cell_height == 0 && Term.size.y_pixels > 0 && Term.size.rows > 0)
    Term.cell_height = Term.size.y_pixels / Term.size.rows;
  FitPicture();
  restore_size = RestoreBytes(restore, sizeof restore, colours == term::ColourMode::Palette,
                              Term.kitty, Term.sixel);
  tty::SetRestore(restore, restore_size);  // the restore now fits the modes in use
  char setup[64];
  int n = std::snprintf(setup, sizeof setup, "%s%s%s", Setup, Term.kitty ? KittyPush : "",
                        Term.sixel ? SixelSetup : "");
  tty::WriteNow(setup, static_cast<size_t>(n));
  tty::StartWriter();
  return true;
}

void Close() {
  tty::StopWriter();
  bool cut = RunWasCut();
  if (!tty::Failed() && !Term.too_small && !cut && Term.have_last) {
    // The page as the program left it, with the registers it left, in cells, as a text mode
    // leaves it for the prompt (a sixel picture is cleared away first).
    FrameInfo info = Term.last;
    info.start = vga::DisplayStartRegister();
    info.preset = vga::PresetRowScanRegister();
    info.split = vga::SplitLineRegister();
    FrameView view{&info, TextWindow, vga::Vga.dac, vga::Vga.attribute_palette, nullptr, 0, 0,
                   0,     -1};
    size_t bytes = 0;
    if (Term.sixel || term::Screen.top > 0) {
      // The closing page stands at the top: on 24 rows its own top row shows, not its last.
      constexpr const char* Clear = "\x1b[0m\x1b[H\x1b[2J";
      bytes = std::strlen(Clear);
      std::memcpy(tty::Buffer(), Clear, bytes);
      term::ShowRows(0, term::Screen.rows);
    }
    term::TakeCells(view, &Term.cells);
    bytes += term::Paint(Term.cells, tty::Buffer() + bytes);
    tty::WriteNow(tty::Buffer(), bytes);
  }
  char end[tty::RestoreBytesLimit + 64];
  size_t n = RestoreBytes(end, sizeof end, term::Screen.mode == term::ColourMode::Palette,
                          Term.kitty, Term.sixel);
  CursorView cursor = Cursor();
  if (cut || Term.too_small)
    n += static_cast<size_t>(std::snprintf(end + n, sizeof end - n, "\x1b[H\x1b[2J"));
  else
    n += static_cast<size_t>(std::snprintf(end + n, sizeof end - n, "\x1b[%d;%dH",
                                           cursor.row - term::Screen.top + 1, cursor.column + 1));
  // The terminal's own height again, if it took the row it was asked for and still has it.
  if (Term.asked_rows && tty::TerminalSize().rows == term::Rows)
    n += static_cast<size_t>(
        std::snprintf(end + n, sizeof end - n, "\x1b[8;%d;%dt", FewestRows, Term.size.columns));
  if (!tty::Failed()) tty::WriteNow(end, n);
  tty::Leave();
  sdl_audio::Close();
  term_sixel::Close();
  if (Term.message[0]) std::fprintf(stderr, "%s\n", Term.message);
  if (Term.top_left_out)
    std::fprintf(stderr,
                 "relinfo: %d rows: the picture's top row was left out (%d rows show it whole)\n",
                 FewestRows, term::Rows);
  if (Term.made_smaller)
    std::fprintf(stderr,
                 "relinfo: too few pixels: the picture was shown at %dx%d (%dx%d show it whole)\n",
                 Term.sixel_width, Term.sixel_height, PictureWidth, PictureHeight);
}

bool WantsPictures() {
  return Term.sixel;
}

void Frame(const FrameView& view) {
  Term.last = *view.info;
  Term.have_last = true;
  if (Term.too_small || Term.stop_code != KeepRunning) return;
  if (!tty::Idle()) {  // the terminal is still taking the last frame: this one is dropped
    if (Term.sixel) Term.sixel_whole = true;
    return;
  }
  if (Term.sixel) {
    SixelFrame(view);
  } else {
    term::TakeCells(view, &Term.cells);
    size_t bytes = term::Paint(Term.cells, tty::Buffer());
    if (bytes) tty::Submit(bytes);
  }
}

// The closing page is painted whole by Close, so a frame dropped at the end is made up there.
void Show() {}

void Audio(const int16_t* samples, int frames) {
  sdl_audio::Queue(samples, frames);
}

int Stop(int code, const char* message) {
  if (message) std::snprintf(Term.message, sizeof Term.message, "%s", message);
  Term.stop_code = code;
  return code;
}

int Poll() {
  if (Term.stop_code != KeepRunning) return Term.stop_code;
  if (int sig = tty::TakeSignal()) return Stop(128 + sig, nullptr);
  if (tty::Failed()) return Stop(1, "relinfo: the terminal went away (a write failed)");
  if (tty::TakeResize()) {
    Term.size = tty::TerminalSize();
    bool small = SizeTooSmall(Term.size);
    if (small || Term.too_small) {
      Term.too_small = false;
      if (small && tty::Idle()) ShowTooSmall();
      Term.too_small = small;
    }
    if (!small) {
      FitPicture();
      if (tty::Idle()) {
        constexpr const char* Clear = "\x1b[0m\x1b[2J";
        std::memcpy(tty::Buffer(), Clear, std::strlen(Clear));
        tty::Submit(std::strlen(Clear));
      }
    }
  }
  uint8_t in[InputChunk];
  uint64_t now = HostMs();
  int n = Term.input_closed ? 0 : tty::Read(in, sizeof in, 0);
  if (n < 0) {
    // A door's caller has gone; on a terminal, input from elsewhere (a file) simply ends.
    if (!tty::OutputIsTerminal()) return Stop(1, "relinfo: the caller's input closed");
    Term.input_closed = true;
    n = 0;
  }
  if (n > 0) term::Decode(in, n, now);
  term::DecodeQuiet(now);
  if (term::Decoder.interrupt) return Stop(130, nullptr);
  term::KeyInput keys[term::DecodedLimit];
  uint64_t frame = FrameNumber();
  int count = term::TakeKeys(keys, term::DecodedLimit);
  for (int i = 0; i < count; ++i) term::ApplyKey(keys[i], now, frame);
  term::KeysTick(now, frame);
  return KeepRunning;
}

}  // namespace

const Frontend TermFrontend = {"term",        true,  true, Check, Open, Close,
                               WantsPictures, Frame, Show, Audio, Poll};

}  // namespace pc
