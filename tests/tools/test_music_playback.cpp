// Plays the built module with AdPlug's HSC player, loaded from memory as the viewer's player
// does: one full pass through all 28 orders and back to the start, with every key-on counted
// against the score and the sound measured through an OPL2 emulator for level and clipping.
#include <adplug/hsc.h>
#include <adplug/wemuopl.h>
#include <binstr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "blocks.h"

namespace {

constexpr int Rate = 22050;
constexpr double TickRate = 18.2;
constexpr int OrderOffset = 128 * 12;
constexpr int PatternOffset = OrderOffset + 51;
constexpr int PatternBytes = 64 * 9 * 2;
constexpr int PlayedOrders = 28;

// Hands AdPlug the module bytes in place of a file.
class MemoryProvider : public CFileProvider {
 public:
  binistream* open(std::string) const override {
    return new binisstream(const_cast<uint8_t*>(MusicModule), MusicModuleSize);
  }
  void close(binistream* stream) const override { delete stream; }
};

// Forwards register writes to the emulator and counts key-on edges per channel.
class CountingOpl : public Copl {
 public:
  explicit CountingOpl(Copl* inner) : inner_(inner) {}
  void write(int reg, int val) override {
    if (reg >= 0xB0 && reg <= 0xB8 && (val & 0x20) && !(shadow_[reg] & 0x20)) {
      ++strikes[reg - 0xB0];
      held_[reg - 0xB0] = 0;
    }
    shadow_[reg & 0xFF] = static_cast<uint8_t>(val);
    inner_->write(reg, val);
  }
  void init() override {
    memset(shadow_, 0, sizeof shadow_);
    inner_->init();
  }
  void update(short* buf, int samples) override { inner_->update(buf, samples); }
  // Called once a tick: how long each channel's key has been down since its last strike.
  void CountTick() {
    for (int c = 0; c < 9; ++c) {
      held_[c] = (shadow_[0xB0 + c] & 0x20) ? held_[c] + 1 : 0;
      longest_hold[c] = std::max(longest_hold[c], held_[c]);
    }
  }
  int strikes[9] = {};
  int longest_hold[9] = {};  // in ticks

 private:
  int held_[9] = {};
  Copl* inner_;
  uint8_t shadow_[256] = {};
};

struct Playback {
  CWemuopl emulator{Rate, true, false};
  CountingOpl opl{&emulator};
  ChscPlayer player{&opl};
  std::vector<short> samples;
  double tick_debt = 0;

  bool Load() {
    opl.init();
    return player.load("builtin.hsc", MemoryProvider());
  }
  // One player tick followed by the samples that fill it.
  bool Tick() {
    bool more = player.update();
    opl.CountTick();
    tick_debt += Rate / TickRate;
    int n = static_cast<int>(tick_debt);
    tick_debt -= n;
    size_t at = samples.size();
    samples.resize(at + n);
    opl.update(samples.data() + at, n);
    return more;
  }
};

TEST(ContentMusicPlayback, FullLoopThroughAllOrders) {
  static Playback play;
  ASSERT_TRUE(play.Load());
  EXPECT_EQ(play.player.getorders(), static_cast<unsigned>(PlayedOrders));

  // Note cells the score strikes on each channel over one pass of the order list.
  int expected[9] = {};
  for (int order = 0; order < PlayedOrders; ++order) {
    int pattern = MusicModule[OrderOffset + order];
    for (int cell = 0; cell < 64 * 9; ++cell) {
      uint8_t note = MusicModule[PatternOffset + pattern * PatternBytes + cell * 2];
      if (note >= 1 && note <= 96) ++expected[cell % 9];
    }
  }

  std::vector<int> orders_seen;
  int ticks = 0;
  bool more = true;
  while (more && ticks < 100000) {
    more = play.Tick();
    ++ticks;
    int order = static_cast<int>(play.player.getorder());
    if (orders_seen.empty() || orders_seen.back() != order) orders_seen.push_back(order);
  }
  ASSERT_FALSE(more) << "the song never came back to its start";
  // Orders 0 to 27 in turn, then the end marker, whose row tick restarts order 0 (played
  // already on that tick).
  std::vector<int> plan;
  for (int order = 0; order <= PlayedOrders; ++order) plan.push_back(order);
  plan.push_back(0);
  EXPECT_EQ(orders_seen, plan);
  EXPECT_EQ(play.player.getrow(), 1u);
  // Every struck note came from a note cell; the restart row adds its own strikes.
  int restart[9] = {};
  for (int c = 0; c < 9; ++c) {
    uint8_t note = MusicModule[PatternOffset + MusicModule[OrderOffset] * PatternBytes + c * 2];
    restart[c] = note >= 1 && note <= 96;
    EXPECT_EQ(play.opl.strikes[c], expected[c] + restart[c]) << "channel " << c;
    EXPECT_GT(play.opl.strikes[c], 0) << "channel " << c << " never plays";
  }

  // No voice hangs: a note of a sustaining instrument (carrier EG type bit set) is let go or
  // struck again within two bars (64 ticks). Percussive voices die away by themselves.
  for (int c = 0; c < 9; ++c) {
    if (!(MusicModule[c * 12] & 0x20)) continue;
    EXPECT_LE(play.opl.longest_hold[c], 64) << "channel " << c << " holds a note too long";
  }

  // It keeps playing after the loop: another pattern's worth of ticks strikes notes again.
  int before = 0, after = 0;
  for (int c = 0; c < 9; ++c) before += play.opl.strikes[c];
  for (int t = 0; t < 64 * 2; ++t) play.Tick();
  for (int c = 0; c < 9; ++c) after += play.opl.strikes[c];
  EXPECT_GT(after, before);

  // Loud enough to hear, clear of clipping with headroom (peak below 0.8 of full scale).
  double sum = 0;
  int peak = 0;
  for (short s : play.samples) {
    sum += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  double rms = std::sqrt(sum / play.samples.size()) / 32768.0;
  EXPECT_GT(rms, 0.02);
  EXPECT_LT(peak / 32768.0, 0.8);
  // Each pattern of the song is heard: no long silent stretch anywhere.
  size_t window = Rate * 2;
  for (size_t at = 0; at + window <= play.samples.size(); at += window) {
    double w = 0;
    for (size_t i = at; i < at + window; ++i)
      w += static_cast<double>(play.samples[i]) * play.samples[i];
    EXPECT_GT(std::sqrt(w / window) / 32768.0, 0.005) << "silent around second " << at / Rate;
  }
}

}  // namespace
