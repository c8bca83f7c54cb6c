// The music player kit on AdPlug: the channel record after MusicStart, the level rule on
// strikes (with the attenuations of the instrument or of an Axh effect), the 63-tick fade as
// heard in the WAV output, and MusicStop.
#include "pc/music.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc_fixture.h"
#include "viewer/music_player.h"

namespace pc_test {
namespace {

constexpr int ModuleSize = 1536 + 51 + 1152;  // one pattern
constexpr int Levels = 18, Strikes = 27, Notes = 0, Instruments = 9, Playing = 39;

struct Voice {
  uint8_t carrier, modulator;  // attenuations 0-63
};
// Channel n plays instrument n; notes on row 0 for channels 0-2, row 4 for channel 3 with an
// A5h effect (carrier attenuation 20).
constexpr Voice Voices[9] = {{0, 0}, {20, 12}, {63, 63}, {40, 8}, {0, 0},
                             {0, 0}, {0, 0},   {0, 0},   {0, 0}};

std::vector<uint8_t> MakeModule() {
  std::vector<uint8_t> m(ModuleSize, 0);
  for (int i = 0; i < 9; ++i) {
    uint8_t* ins = &m[i * 12];
    ins[0] = ins[1] = 0x21;  // sustained, multiplier 1
    ins[2] = Voices[i].carrier;
    ins[3] = Voices[i].modulator;
    ins[4] = ins[5] = 0xF4;
    ins[6] = ins[7] = 0x24;
    ins[8] = 0x00;
  }
  m[1536] = 0x00;  // order 0: pattern 0, then the end marker
  m[1537] = 0xFF;
  uint8_t* pattern = &m[1587];
  auto cell = [&](int row, int ch) { return pattern + (row * 9 + ch) * 2; };
  for (int ch = 0; ch < 3; ++ch) cell(0, ch)[0] = 49;
  cell(4, 3)[0] = 37;
  cell(4, 3)[1] = 0xA5;
  return m;
}

class Music : public PcTest {
 protected:
  void SetUp() override {
    module_ = MakeModule();
    PcTest::SetUp();
  }
  void NextTick() {
    uint64_t t = pc::TimerTicks();
    while (pc::TimerTicks() == t) pc::AdvanceMicros(500);
  }
  std::vector<uint8_t> Record() {
    std::vector<uint8_t> r(ChannelRecordSize);
    MusicReadChannels(r.data());
    return r;
  }
  std::vector<uint8_t> module_;
};

TEST_F(Music, StartLeavesEveryLevelIdle) {
  MusicStart(module_.data());
  std::vector<uint8_t> r = Record();
  for (int ch = 0; ch < 9; ++ch) {
    EXPECT_EQ(r[Levels + ch], 255);
    EXPECT_EQ(r[Strikes + ch], 0);
    EXPECT_EQ(r[Notes + ch], 0);
    EXPECT_EQ(r[Instruments + ch], ch) << "channel n starts with instrument n";
  }
  EXPECT_EQ(r[Playing], 255);
}

TEST_F(Music, LevelsFollowStrikesAndFallOneATick) {
  MusicStart(module_.data());
  // Expected levels: min(15, (128 - c - m) div 8) on the strike, then one less a tick, 0 -> 255.
  auto strike_level = [](Voice v) { return std::min(15, (128 - v.carrier - v.modulator) / 8); };
  std::vector<std::vector<int>> levels(9);
  std::vector<std::vector<int>> strikes(9);
  for (int tick = 1; tick <= 30; ++tick) {
    NextTick();
    std::vector<uint8_t> r = Record();
    for (int ch = 0; ch < 4; ++ch) {
      levels[ch].push_back(r[Levels + ch]);
      strikes[ch].push_back(r[Strikes + ch]);
    }
    if (tick == 1) {
      EXPECT_EQ(r[36], 0);
      EXPECT_EQ(r[37], 0);
      EXPECT_EQ(r[38], 0) << "row 0 plays on the first tick";
      EXPECT_EQ(r[Notes + 0], 49);
    }
    if (tick == 3) {
      EXPECT_EQ(r[38], 1) << "two ticks a row";
    }
  }
  for (int ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(ch);
    int level = strike_level(Voices[ch]);
    EXPECT_EQ(strikes[ch][0], 255);
    EXPECT_EQ(strikes[ch][1], 0);
    for (int tick = 0; tick < 30; ++tick) {
      int expected = level - tick;
      if (expected < 0) expected = 255;
      EXPECT_EQ(levels[ch][tick], expected) << "tick " << tick + 1;
    }
  }
  EXPECT_EQ(strike_level(Voices[0]), 15);
  EXPECT_EQ(strike_level(Voices[1]), 12);
  EXPECT_EQ(levels[2][0], 0) << "a strike at full attenuation gives level 0";
  // Channel 3 is struck on row 4 (tick 9) with the carrier set to 20 by its A5h effect.
  EXPECT_EQ(levels[3][7], 255);
  EXPECT_EQ(strikes[3][8], 255);
  EXPECT_EQ(levels[3][8], (128 - 20 - 8) / 8);
  EXPECT_EQ(levels[3][9], (128 - 20 - 8) / 8 - 1);
}

TEST_F(Music, StopMarksThePlayerStoppedAndFreezesTheRecord) {
  MusicStart(module_.data());
  NextTick();
  NextTick();
  MusicStop();
  std::vector<uint8_t> stopped = Record();
  EXPECT_EQ(stopped[Playing], 0);
  for (int i = 0; i < 10; ++i) NextTick();
  EXPECT_EQ(Record(), stopped) << "no tick reaches a stopped player";
  MusicStart(module_.data());
  EXPECT_EQ(Record()[Levels], 255) << "a new start resets the levels";
  EXPECT_EQ(Record()[Playing], 255);
}

// The fade as heard: the music a run with held notes renders, caught by the audio hook.
class MusicFade : public Music {
 protected:
  void SetUp() override {
    pc::SetAudioHook(Collect, &samples_);
    Music::SetUp();
  }
  static void Collect(const int16_t* samples, int frames, void* user) {
    auto* all = static_cast<std::vector<int16_t>*>(user);
    all->insert(all->end(), samples, samples + static_cast<size_t>(frames) * 2);
  }
  std::vector<int16_t> samples_;
};

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(MusicFade, FadeSilencesTheMusicOver63Ticks) {
  MusicStart(module_.data());
  for (int i = 0; i < 10; ++i) NextTick();
  uint64_t fade_from = pc::NowMicros();
  MusicFadeOut();
  for (int i = 1; i <= 70; ++i) {
    NextTick();
    EXPECT_EQ(pc::music::MasterAttenuation(), std::min(i, 63)) << "one step a tick";
  }
  EXPECT_EQ(Record()[Playing], 255) << "the song runs on silently";
  uint64_t end = pc::NowMicros();
  pc::PowerOff();
  const std::vector<int16_t>& samples = samples_;
  EXPECT_NEAR(static_cast<double>(samples.size()) / 2, end * 1e-6 * pc::AudioRate, 2.0)
      << "every sample frame up to the end, stereo";
  auto at = [](uint64_t us) { return static_cast<size_t>(us * pc::AudioRate / 1000000) * 2; };
  const uint64_t tick_us = 54925;
  double before = Rms(samples, at(fade_from - 5 * tick_us), at(fade_from));
  double middle = Rms(samples, at(fade_from + 40 * tick_us), at(fade_from + 45 * tick_us));
  double after = Rms(samples, at(fade_from + 64 * tick_us), at(end));
  ASSERT_GT(before, 100.0) << "the held notes are heard";
  EXPECT_LT(20 * std::log10(middle / before), -15.0) << "well down by tick 40";
  EXPECT_EQ(after, 0.0) << "silent once the 63 steps are done";
}

}  // namespace
}  // namespace pc_test
