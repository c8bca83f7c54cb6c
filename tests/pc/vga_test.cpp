// The VGA model: status-bit timing, when written values take effect, how a frame is composed
// (preset row scan, split line, attribute colours, ninth column), DAC ports and BIOS blocks,
// mode set, cursor and font upload.
#include "pc/vga.h"

#include <zlib.h>

#include <cstring>

#include "pc_fixture.h"

namespace pc_test {
namespace {

using Vga = PcTest;

// --- timing ---------------------------------------------------------------------------------

TEST_F(Vga, StatusBitsFollowThe449LineFrame) {
  // One sample per microsecond over three frames: edges of bit 3 and runs of bit 0.
  std::vector<uint64_t> retrace_starts;
  std::vector<uint64_t> retrace_lengths, visible_runs;
  uint64_t began = 0, visible_began = 0;
  uint8_t before = ReadStatus();
  for (int i = 0; i < 3 * 14300; ++i) {
    uint64_t t = pc::NowMicros();
    uint8_t s = ReadStatus();
    if ((s & RetraceBit) && !(before & RetraceBit)) {
      retrace_starts.push_back(t);
      began = t;
    }
    if (!(s & RetraceBit) && (before & RetraceBit) && began) retrace_lengths.push_back(t - began);
    if (!(s & BlankBit) && (before & BlankBit)) visible_began = t;
    if ((s & BlankBit) && !(before & BlankBit) && visible_began)
      visible_runs.push_back(t - visible_began);
    before = s;
    EXPECT_FALSE((s & RetraceBit) && !(s & BlankBit)) << "the retrace lies inside the blanking";
  }
  ASSERT_GE(retrace_starts.size(), 3u);
  for (size_t i = 1; i < retrace_starts.size(); ++i) {
    uint64_t period = retrace_starts[i] - retrace_starts[i - 1];
    EXPECT_NEAR(static_cast<double>(period), 14268.2, 1.5) << "about 70.09 frames a second";
  }
  for (uint64_t len : retrace_lengths) EXPECT_NEAR(static_cast<double>(len), 63.6, 1.5);  // 2 lines
  ASSERT_GT(visible_runs.size(), 1000u);
  for (uint64_t len : visible_runs) EXPECT_NEAR(static_cast<double>(len), 25.4, 1.5);  // 720 dots
  // 400 visible line runs a frame.
  EXPECT_NEAR(static_cast<double>(visible_runs.size()) / (retrace_starts.size()), 400.0, 400.0 / 3);
}

// Real-time frontends let a status poll sleep until its answer changes: that moment must be
// exactly the next change, never later (a missed retrace) and never a moment of no change.
TEST(VgaStatus, NextStatusChangeIsTheFirstMomentTheBitsDiffer) {
  for (pc::Ns t = 0; t < 3 * 14268 * pc::NsPerUs; t += 997) {
    uint8_t now = pc::vga::Status(t);
    pc::Ns next = pc::vga::NextStatusChange(t);
    ASSERT_GT(next, t);
    ASSERT_NE(pc::vga::Status(next), now) << "at " << t;
    ASSERT_EQ(pc::vga::Status(next - 1), now) << "at " << t;
  }
}

// The status bits worked out from the dot position alone, as the frame timing defines them.
uint8_t StatusFromDots(pc::Ns t) {
  const uint64_t dot = t * (pc::vga::DotClockHz / 1000) / (pc::NsPerSecond / 1000);
  const uint64_t in_frame = dot % pc::vga::DotsPerFrame;
  const uint64_t line = in_frame / pc::vga::DotsPerLine, in_line = in_frame % pc::vga::DotsPerLine;
  uint8_t bits = 0;
  if (line >= pc::vga::VisibleLines || in_line >= pc::vga::HorizontalDisplayDots)
    bits |= pc::vga::StatusBlank;
  if (line >= pc::vga::RetraceStartLine && line < pc::vga::RetraceStartLine + pc::vga::RetraceLines)
    bits |= pc::vga::StatusRetrace;
  return bits;
}

// The kept reading is carried on from stretch to stretch: walking forward by steps that land
// inside the next stretch, skip several, or fall exactly on an edge must read as a fresh
// computation would, across frame ends too.
TEST(VgaStatus, ReadingsCarriedToTheNextStretchMatchTheDotPosition) {
  struct Walk {
    pc::Ns step;
    const char* what;
  };
  const Walk walks[] = {{997, "about a microsecond"},
                        {6359, "about one blanking"},
                        {31777, "over a whole line and more"},
                        {1, "every nanosecond"}};
  for (const Walk& walk : walks) {
    pc::vga::Reset(9);
    const pc::Ns end = walk.step == 1 ? 2 * 32000 : 3 * 14268 * pc::NsPerUs;
    for (pc::Ns t = 0; t < end; t += walk.step) {
      const pc::Ns at = walk.step == 1 ? t + 14268 * pc::NsPerUs - 16000 : t;  // a frame's end
      const uint8_t kept = at >= pc::vga::Vga.status_since && at < pc::vga::Vga.status_until
                               ? pc::vga::Vga.status_value
                               : pc::vga::StatusAfterStretch(at);
      ASSERT_EQ(kept, StatusFromDots(at)) << walk.what << ", at " << at << " ns";
    }
  }
  // Edges themselves: each stretch's end is the first moment of the next one.
  pc::vga::Reset(9);
  pc::Ns at = 0;
  for (int i = 0; i < 3 * pc::vga::StatusStretches; ++i) {
    ASSERT_EQ(pc::vga::StatusAfterStretch(at), StatusFromDots(at)) << "edge " << i;
    ASSERT_NE(StatusFromDots(pc::vga::Vga.status_until), StatusFromDots(at)) << "edge " << i;
    ASSERT_EQ(StatusFromDots(pc::vga::Vga.status_until - 1), StatusFromDots(at)) << "edge " << i;
    at = pc::vga::Vga.status_until;
  }
}

TEST_F(Vga, WaitRetraceStartInTheMiddleOfARetraceWaitsForTheNextOne) {
  while (!(ReadStatus() & RetraceBit)) {
  }
  pc::AdvanceMicros(30);  // inside the 63.6 us retrace
  ASSERT_TRUE(ReadStatus() & RetraceBit);
  uint64_t from = pc::NowMicros();
  WaitRetraceStart();
  EXPECT_NEAR(static_cast<double>(pc::NowMicros() - from), 14268.0 - 31.0, 3.0);
}

// DisplayStart is taken when a retrace begins; PresetRowScan and SplitLine when line 0 begins.
TEST_F(Vga, WrittenValuesTakeEffectAtTheirLatch) {
  struct Case {
    const char* name;
    bool at_retrace;        // wait for a retrace start first, else for a frame's first line
    int64_t offset_us;      // then let this much time pass before the write
    int which;              // 0 start, 1 preset, 2 split
    uint64_t frames_later;  // first frame, counted from the one begun at the write, to show it
  };
  const Case cases[] = {
      {"start just after a retrace began", true, 2, 0, 2},
      {"start just before a retrace", true, 14268 - 40, 0, 1},
      {"start in the visible lines", false, 100, 0, 1},
      {"preset in the visible lines", false, 100, 1, 1},
      {"preset in the blanking before line 0", true, 100, 1, 1},
      {"preset just after line 0 began", false, 1, 1, 1},
      {"split in the visible lines", false, 5000, 2, 1},
      {"split just before line 0", true, 1000, 2, 1},
  };
  uint16_t value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++value;
    if (c.at_retrace)
      WaitRetraceStart();
    else
      WaitDisplayResume();
    pc::AdvanceMicros(static_cast<uint64_t>(c.offset_us));
    uint64_t current = pc::FrameNumber();
    uint16_t written = static_cast<uint16_t>(c.which == 0   ? value * 80
                                             : c.which == 1 ? value % 16
                                                            : 100 + value);
    if (c.which == 0) SetStart(written);
    if (c.which == 1) WriteCrtc(0x08, static_cast<uint8_t>(written));
    if (c.which == 2) SetSplit(written);
    pc::AdvanceMicros(3 * FrameUs);
    for (uint64_t n = current; n <= current + c.frames_later; ++n) {
      const pc::FrameInfo* f = Frame(n);
      ASSERT_NE(f, nullptr);
      uint16_t shown = c.which == 0 ? f->start : c.which == 1 ? f->preset : f->split;
      if (n < current + c.frames_later) {
        EXPECT_NE(shown, written) << "frame " << n;
      } else
        EXPECT_EQ(shown, written) << "frame " << n;
    }
  }
}

TEST_F(Vga, FramesAreNumberedAndTimedOnTheFrameClock) {
  pc::AdvanceMicros(10 * FrameUs);
  ASSERT_GE(frames_.size(), 9u);
  for (size_t i = 0; i < frames_.size(); ++i) {
    EXPECT_EQ(frames_[i].number, i + 1);
    if (i) {
      EXPECT_NEAR(static_cast<double>(frames_[i].t_us - frames_[i - 1].t_us), 14268.2, 1.0);
    }
  }
  EXPECT_EQ(frames_[0].t_us, 0u);
}

// --- composition ----------------------------------------------------------------------------

// A font and a text page from which each scan line of a picture tells which buffer row and
// which glyph line it shows: glyph c, line l is (c & 0Fh) << 4 | l; cell 0 of row r holds the
// low four bits of r, cell 1 the high four, in white on black.
class Composition : public PcTest {
 protected:
  void SetUp() override {
    PcTest::SetUp();
    pc::BiosSetCursorShape(0xFFFF);  // the prompt's cursor would cover glyph lines 13-14
    static uint8_t glyphs[256 * 16];
    for (int c = 0; c < 256; ++c)
      for (int l = 0; l < 16; ++l) glyphs[c * 16 + l] = static_cast<uint8_t>((c & 0x0F) << 4 | l);
    pc::BiosLoadUserFont(glyphs, 256, 0, 16, 0);
    uint8_t* text = pc::TextMemory();
    for (int row = 0; row < pc::TextCells / 80; ++row) {
      text[row * 160 + 0] = static_cast<uint8_t>(row & 0x0F);
      text[row * 160 + 1] = 0x0F;
      text[row * 160 + 2] = static_cast<uint8_t>(row >> 4);
      text[row * 160 + 3] = 0x0F;
    }
  }
  // Shows the settings from the next frame on and returns the picture of that frame.
  void Show(uint16_t start, uint8_t preset, uint16_t split) {
    SetStart(start);
    WriteCrtc(0x08, preset);
    SetSplit(split);
    pc::AdvanceMicros(2 * FrameUs + 100);
    const pc::FrameInfo& f = frames_.back();
    ASSERT_EQ(f.start, start);
    ASSERT_EQ(f.preset, preset);
    ASSERT_EQ(f.split, split);
  }
  uint8_t PixelByte(const uint8_t* picture, int width, int y, int cell) {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i)
      if (picture[(y * width + cell * 9 + i) * 3] == 255) bits |= static_cast<uint8_t>(0x80 >> i);
    return bits;
  }
  struct Shown {
    int row, line;
  };
  Shown Line(int y) {
    int width, height;
    const uint8_t* p = pc::Picture(&width, &height);
    uint8_t low = PixelByte(p, width, y, 0), high = PixelByte(p, width, y, 1);
    return Shown{(high >> 4) * 16 + (low >> 4), low & 0x0F};
  }
};

TEST_F(Composition, SplitLineAndPresetRowScanPlaceEveryScanLine) {
  struct Case {
    uint16_t start;
    uint8_t preset;
    uint16_t split;
  };
  const Case cases[] = {{0, 0, 400},  {0, 0, 511},     {800, 0, 1023}, {160, 5, 0},
                        {80, 0, 383}, {400, 12, 1023}, {1600, 7, 200}, {240, 15, 399}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "start " << c.start << " preset " << int(c.preset) << " split " << c.split);
    Show(c.start, c.preset, c.split);
    for (int y = 0; y < 400; ++y) {
      int row, line;
      if (y <= c.split) {
        int v = c.preset + y;
        row = c.start / 80 + v / 16;
        line = v % 16;
      } else {
        int w = y - c.split - 1;
        row = w / 16;
        line = w % 16;
      }
      Shown s = Line(y);
      ASSERT_EQ(s.row, row) << "scan line " << y;
      ASSERT_EQ(s.line, line) << "scan line " << y;
    }
  }
}

TEST_F(Composition, NamedCases) {
  Show(800, 0, 0);  // split 0: only scan line 0 from the display start
  EXPECT_EQ(Line(0).row, 10);
  EXPECT_EQ(Line(1).row, 0);
  EXPECT_EQ(Line(1).line, 0);
  EXPECT_EQ(Line(399).row, 24);
  EXPECT_EQ(Line(399).line, 14);

  Show(80, 0, 383);  // the status row: row 0 on scan lines 384-399
  EXPECT_EQ(Line(383).row, 24);
  EXPECT_EQ(Line(383).line, 15);
  EXPECT_EQ(Line(384).row, 0);
  EXPECT_EQ(Line(399).line, 15);

  Show(160, 12, 1023);  // last 4 lines of row 2, 24 rows, first 12 lines of row 27
  EXPECT_EQ(Line(0).row, 2);
  EXPECT_EQ(Line(0).line, 12);
  EXPECT_EQ(Line(3).line, 15);
  EXPECT_EQ(Line(4).row, 3);
  EXPECT_EQ(Line(387).row, 26);
  EXPECT_EQ(Line(388).row, 27);
  EXPECT_EQ(Line(399).line, 11);
}

TEST_F(Composition, TheBottomRowLeavesOneScanLineAtATime) {
  for (int split = 383; split <= 400; ++split) {
    Show(80, 0, static_cast<uint16_t>(split));
    int bottom = 0;
    for (int y = 0; y < 400; ++y) {
      Shown s = Line(y);
      if (y > split) {
        EXPECT_EQ(s.row, 0);
        EXPECT_EQ(s.line, bottom) << "its upper glyph lines stay longest";
        ++bottom;
      } else {
        EXPECT_EQ(s.row, 1 + y / 16);
      }
    }
    EXPECT_EQ(bottom, split >= 399 ? 0 : 399 - split);
  }
}

// --- colours and glyphs ---------------------------------------------------------------------

TEST_F(Vga, AttributeColoursGoThroughTheirDacEntries) {
  const int entry_of[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
  // Give every DAC entry a colour of its own, then draw a full block in each colour.
  uint8_t dac[768];
  for (int i = 0; i < 256; ++i) {
    dac[i * 3] = static_cast<uint8_t>(i & 63);
    dac[i * 3 + 1] = static_cast<uint8_t>((i * 7) & 63);
    dac[i * 3 + 2] = static_cast<uint8_t>((i >> 2) & 63);
  }
  pc::BiosWriteDacBlock(0, 256, dac);
  uint8_t* text = pc::TextMemory();
  for (int c = 0; c < 16; ++c) {
    text[c * 2] = 0xDB;
    text[c * 2 + 1] = static_cast<uint8_t>(c);
    text[(16 + c) * 2] = 0x20;
    text[(16 + c) * 2 + 1] = static_cast<uint8_t>(c << 4 & 0x70);
  }
  pc::AdvanceMicros(2 * FrameUs);
  int width, height;
  const uint8_t* p = pc::Picture(&width, &height);
  ASSERT_EQ(width, 720);
  ASSERT_EQ(height, 400);
  auto expand = [](int v) { return (v << 2) | (v >> 4); };
  for (int c = 0; c < 16; ++c) {
    const uint8_t* fg = p + (8 * width + c * 9 + 3) * 3;
    const uint8_t* entry = &dac[entry_of[c] * 3];
    EXPECT_EQ(fg[0], expand(entry[0])) << "colour " << c;
    EXPECT_EQ(fg[1], expand(entry[1])) << "colour " << c;
    EXPECT_EQ(fg[2], expand(entry[2])) << "colour " << c;
    if (c < 8) {
      const uint8_t* bg = p + (8 * width + (16 + c) * 9 + 3) * 3;
      EXPECT_EQ(bg[2], expand(dac[entry_of[c] * 3 + 2])) << "background " << c;
    }
  }
}

TEST_F(Vga, NinthColumnRepeatsOnlyLineGraphics) {
  uint8_t* text = pc::TextMemory();
  const uint8_t chars[] = {0xC4, 0xDB, 0xB0, 0xDA, 0x41, 0xDF};
  const bool repeats[] = {true, true, false, true, false, true};
  for (int i = 0; i < 6; ++i) {
    text[i * 2] = chars[i];
    text[i * 2 + 1] = 0x0F;
  }
  pc::AdvanceMicros(2 * FrameUs);
  int width, height;
  const uint8_t* p = pc::Picture(&width, &height);
  for (int i = 0; i < 6; ++i) {
    bool any_ninth = false, eighth_matches = true;
    for (int y = 0; y < 16; ++y) {
      uint8_t eighth = p[(y * width + i * 9 + 7) * 3], ninth = p[(y * width + i * 9 + 8) * 3];
      if (ninth) any_ninth = true;
      if (chars[i] >= 0xC0 && chars[i] <= 0xDF && ninth != eighth) eighth_matches = false;
    }
    EXPECT_EQ(any_ninth, repeats[i]) << std::hex << int(chars[i]);
    EXPECT_TRUE(eighth_matches) << std::hex << int(chars[i]);
  }
}

// Frames redraw only the lines whose text rows changed; the picture must still be exactly what
// a composition from scratch gives, whatever changes between two frames.
TEST_F(Vga, RedrawingChangedLinesGivesTheWholePicture) {
  uint8_t* text = pc::TextMemory();
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
  std::vector<uint8_t> incremental;
  for (int step = 0; step < 60; ++step) {
    int changes = static_cast<int>(next() % 6);
    for (int i = 0; i < changes; ++i) {
      int cell = static_cast<int>(next() % 2200);
      text[cell * 2] = static_cast<uint8_t>(next());
      text[cell * 2 + 1] = static_cast<uint8_t>(next());  // some blink, some not
    }
    if (step == 20) SetStart(80);
    if (step == 40) SetSplit(383);
    pc::AdvanceMicros(FrameUs);
    if (step % 3 == 0) text[next() % 4000] ^= 0x80;  // after the frame: the redraw below sees it
    pc::vga::ComposeFrame();
    int width, height;
    const uint8_t* p = pc::Picture(&width, &height);
    incremental.assign(p, p + static_cast<size_t>(width) * height * 3);
    pc::vga::ForgetLastPicture();
    pc::vga::ComposeFrame();
    ASSERT_EQ(std::memcmp(incremental.data(), p, incremental.size()), 0) << "step " << step;
  }
}

// Scrolls and split moves copy the lines that only moved, with their checksums: the picture is
// still what a composition from scratch gives, and its CRC is zlib's CRC-32 of its bytes.
TEST_F(Vga, MovedLinesGiveTheWholePictureAndItsChecksum) {
  uint8_t* text = pc::TextMemory();
  for (int i = 0; i < pc::TextCells; ++i) {
    text[i * 2] = static_cast<uint8_t>(0x21 + (i * 7) % 90);
    text[i * 2 + 1] = static_cast<uint8_t>(1 + i / 80 % 15);
  }
  uint32_t state = 777;
  auto next = [&state] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7FFF; };
  const uint16_t starts[] = {0, 80, 160, 1200, 1280, 16384 - 800, 16384 - 80, 16384};
  const uint16_t splits[] = {1023, 399, 383, 300, 200, 16, 0};
  std::vector<uint8_t> incremental;
  for (int step = 0; step < 120; ++step) {
    if (next() % 2) SetStart(starts[next() % 8]);
    if (next() % 2) WriteCrtc(0x08, static_cast<uint8_t>(next() % 16));
    if (next() % 3 == 0) SetSplit(splits[next() % 7]);
    if (next() % 4 == 0) text[(next() % 2000) * 2] ^= 0x01;
    pc::AdvanceMicros(FrameUs);
    pc::vga::ComposeFrame();
    int width, height;
    const uint8_t* p = pc::Picture(&width, &height);
    incremental.assign(p, p + static_cast<size_t>(width) * height * 3);
    ASSERT_EQ(pc::vga::PictureCrc(),
              static_cast<uint32_t>(crc32(0L, incremental.data(), incremental.size())))
        << "step " << step;
    if (step % 2 == 0) continue;  // the line checksums are carried into the next step
    pc::vga::ForgetLastPicture();
    pc::vga::ComposeFrame();
    ASSERT_EQ(std::memcmp(incremental.data(), p, incremental.size()), 0) << "step " << step;
  }
}

TEST(VgaEightDot, EightDotCellsMakeA640Picture) {
  pc::MachineConfig config;
  config.cell_width = 8;
  ASSERT_TRUE(pc::PowerOn(config));
  pc::TextMemory()[0] = 0xDB;
  pc::TextMemory()[1] = 0x0F;
  pc::AdvanceMicros(2 * FrameUs);
  int width, height;
  const uint8_t* p = pc::Picture(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(p[(5 * width + 7) * 3], 255);
  EXPECT_EQ(p[(5 * width + 8) * 3], 0) << "the next cell starts at x = 8";
  pc::PowerOff();
}

// --- DAC ------------------------------------------------------------------------------------

TEST_F(Vga, DacPortsAutoIncrementInThrees) {
  pc::OutPort(0x3C8, 254);
  const uint8_t written[] = {1, 2, 3, 4, 5, 0xFF, 7, 8, 9};  // entries 254, 255, then 0
  for (uint8_t v : written) pc::OutPort(0x3C9, v);
  const uint8_t* dac = pc::DacView();
  EXPECT_EQ(dac[254 * 3], 1);
  EXPECT_EQ(dac[255 * 3 + 2], 0x3F) << "six bits are kept";
  EXPECT_EQ(dac[0], 7) << "the index wraps from 255 to 0";
  EXPECT_EQ(pc::InPort(0x3C8), 1) << "the write index stands at the next entry";
  pc::OutPort(0x3C8, 10);
  pc::OutPort(0x3C9, 9);
  pc::OutPort(0x3C9, 9);  // two of three: entry 10 is not written yet
  EXPECT_NE(dac[30], 9);
  pc::OutPort(0x3C9, 9);
  EXPECT_EQ(dac[30], 9);

  pc::OutPort(0x3C7, 254);
  uint8_t read[9];
  for (uint8_t& v : read) v = pc::InPort(0x3C9);
  const uint8_t expected[] = {1, 2, 3, 4, 5, 0x3F, 7, 8, 9};
  EXPECT_EQ(std::memcmp(read, expected, 9), 0);
}

TEST_F(Vga, BiosDacBlocksAndTheStandardPalette) {
  uint8_t saved[768];
  pc::BiosReadDacBlock(0, 256, saved);
  // The standard text palette: EGA colours in entries 0-63.
  const uint8_t brown[3] = {42, 21, 0}, grey[3] = {42, 42, 42}, white[3] = {63, 63, 63};
  EXPECT_EQ(std::memcmp(saved + 20 * 3, brown, 3), 0);
  EXPECT_EQ(std::memcmp(saved + 7 * 3, grey, 3), 0);
  EXPECT_EQ(std::memcmp(saved + 63 * 3, white, 3), 0);
  EXPECT_EQ(std::memcmp(saved, pc::DacView(), 768), 0);

  uint8_t block[6] = {10, 20, 30, 40, 50, 70};
  pc::BiosWriteDacBlock(100, 2, block);
  EXPECT_EQ(pc::DacView()[100 * 3 + 2], 30);
  EXPECT_EQ(pc::DacView()[101 * 3 + 2], 70 & 63);
  EXPECT_EQ(std::memcmp(pc::DacView() + 102 * 3, saved + 102 * 3, 3), 0)
      << "nothing past the block";
  uint8_t back[6];
  pc::BiosReadDacBlock(100, 2, back);
  EXPECT_EQ(back[0], 10);
  uint8_t edge[9] = {};
  pc::BiosWriteDacBlock(255, 3, edge);  // runs off the end: only entry 255 is written
  EXPECT_EQ(pc::DacView()[255 * 3], 0);
  EXPECT_EQ(pc::DacView()[0], saved[0]);
}

// --- BIOS services --------------------------------------------------------------------------

TEST_F(Vga, PowerOnShowsTheDosPrompt) {
  const char* prompt = "C:\\>relinfo";
  const uint8_t* text = pc::TextView();
  for (int i = 0; prompt[i]; ++i) EXPECT_EQ(text[i * 2], static_cast<uint8_t>(prompt[i]));
  EXPECT_EQ(text[1], 0x07);
  pc::CursorView cursor = pc::Cursor();
  EXPECT_EQ(cursor.row, 1);
  EXPECT_EQ(cursor.column, 0);
  EXPECT_TRUE(cursor.visible);
}

TEST_F(Vga, ModeSetBringsBackTheStandardState) {
  uint8_t standard_dac[768], standard_font[4096 * 2];
  std::memcpy(standard_dac, pc::DacView(), sizeof standard_dac);
  std::memcpy(standard_font, pc::FontPlaneView(), sizeof standard_font);
  // Scribble over everything the mode set restores.
  std::memset(pc::TextMemory(), 0x55, pc::TextCells * 2);
  uint8_t black[768] = {};
  pc::BiosWriteDacBlock(0, 256, black);
  uint8_t glyphs[256 * 16];
  std::memset(glyphs, 0xAA, sizeof glyphs);
  pc::BiosLoadUserFont(glyphs, 256, 0, 16, 0);
  SetStart(1234);
  WriteCrtc(0x08, 9);
  SetSplit(200);
  pc::BiosSetCursorShape(0xFFFF);
  pc::BiosSetCursorPosition(0, 7, 9);

  pc::BiosSetVideoMode(3);
  for (int i = 0; i < pc::TextCells; ++i) {
    ASSERT_EQ(pc::TextView()[i * 2], 0x20);
    ASSERT_EQ(pc::TextView()[i * 2 + 1], 0x07);
  }
  EXPECT_EQ(std::memcmp(pc::DacView(), standard_dac, 768), 0);
  EXPECT_EQ(std::memcmp(pc::FontPlaneView(), standard_font, sizeof standard_font), 0);
  EXPECT_EQ(pc::CrtcRegister(0x0C), 0);
  EXPECT_EQ(pc::CrtcRegister(0x0D), 0);
  EXPECT_EQ(pc::CrtcRegister(0x08), 0);
  EXPECT_EQ(ReadCrtc(0x18) | (ReadCrtc(0x07) >> 4 & 1) << 8 | (ReadCrtc(0x09) >> 6 & 1) << 9, 1023);
  EXPECT_EQ(pc::BiosGetCursorShape(0), 0x0607);
  EXPECT_EQ(pc::CrtcRegister(0x0A), 0x0D) << "16-line cells show the cursor on lines 13-14";
  EXPECT_EQ(pc::CrtcRegister(0x0B), 0x0E);
  EXPECT_EQ(pc::Cursor().row, 0);
  EXPECT_EQ(pc::Cursor().column, 0);
  pc::AdvanceMicros(2 * FrameUs);
  EXPECT_EQ(frames_.back().split, 1023);
  EXPECT_EQ(frames_.back().start, 0);
}

TEST_F(Vga, StandardFontHasTheCodePageGlyphs) {
  const uint8_t* font = pc::FontPlaneView();
  auto glyph = [&](int c) { return font + c * 32; };
  auto lit = [&](int c) {
    int n = 0;
    for (int l = 0; l < 16; ++l) n += __builtin_popcount(glyph(c)[l]);
    return n;
  };
  EXPECT_EQ(lit(0x00), 0);
  EXPECT_EQ(lit(0x20), 0);
  EXPECT_EQ(lit(0xFF), 0);
  for (int c : {0x01, 0x07, 0x0E, 0x41, 0xB0, 0xC4, 0xDB, 0xFE})
    EXPECT_GT(lit(c), 4) << std::hex << c;
  EXPECT_EQ(lit(0xDB), 8 * 16) << "the full block fills the cell";
  for (int l = 0; l < 16; ++l) EXPECT_EQ(glyph(0xDB)[l], 0xFF);
}

TEST_F(Vga, CursorShapeServicesAndTheFontUpload) {
  pc::BiosSetCursorShape(0xFFFF);
  EXPECT_FALSE(pc::Cursor().visible);
  EXPECT_EQ(pc::BiosGetCursorShape(0), 0xFFFF);
  pc::BiosSetCursorShape(0x0607);
  EXPECT_TRUE(pc::Cursor().visible);
  pc::BiosSetCursorShape(0x000F);
  EXPECT_EQ(pc::CrtcRegister(0x0A), 0x00);
  EXPECT_EQ(pc::CrtcRegister(0x0B), 0x0F);
  pc::BiosSetCursorPosition(0, 8, 0);
  EXPECT_EQ(pc::CrtcRegister(0x0E) << 8 | pc::CrtcRegister(0x0F), 640);

  uint8_t glyphs[3 * 16];
  for (int i = 0; i < 48; ++i) glyphs[i] = static_cast<uint8_t>(i + 1);
  pc::BiosLoadUserFont(glyphs, 3, 0x41, 16, 0);
  const uint8_t* plane = pc::FontPlaneView();
  EXPECT_EQ(plane[0x41 * 32], 1);
  EXPECT_EQ(plane[0x43 * 32 + 15], 48);
  EXPECT_NE(plane[0x44 * 32 + 2], 49) << "only the given glyphs change";
}

TEST_F(Vga, CrtcRegistersReadBackForReadModifyWrite) {
  WriteCrtc(0x07, 0xEF);
  WriteCrtc(0x09, 0x0F);
  SetSplit(0x3FF);
  EXPECT_EQ(ReadCrtc(0x07), 0xFF);
  EXPECT_EQ(ReadCrtc(0x09), 0x4F);
  SetSplit(0x0FF);
  EXPECT_EQ(ReadCrtc(0x07), 0xEF) << "only bit 4 changed";
  EXPECT_EQ(ReadCrtc(0x09), 0x0F) << "only bit 6 changed";
  WriteCrtc(0x08, 0xFF);
  EXPECT_EQ(ReadCrtc(0x08), 0x7F) << "preset row scan has seven bits";
}

}  // namespace
}  // namespace pc_test
