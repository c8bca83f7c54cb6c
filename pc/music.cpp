// The player kit's four operations on AdPlug's ChscPlayer, driven by the BIOS user tick: the
// module is read in place, levels follow each channel's strikes, the fade raises the master
// attenuation for 63 ticks, and the music is rendered by the chosen OPL emulator when asked.
#include "pc/music.h"

#include <adplug/emuopl.h>
#include <adplug/fprovide.h>
#include <adplug/hsc.h>
#include <adplug/nemuopl.h>
#include <adplug/wemuopl.h>
#include <libbinio/binstr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/busy_wait.h"
#include "pc/machine_internal.h"
#include "pc/opl_shadow.h"
#include "pc/pass_skip.h"
#include "pc/timer.h"
#include "viewer/music_player.h"

namespace pc {

namespace {

// HSC layout: instruments, order list, patterns of 64 rows x 9 channels x 2 bytes.
constexpr int InstrumentBytes = 128 * 12;
constexpr int OrderListBytes = 51;
constexpr int PatternBytes = 64 * 9 * 2;
constexpr int PatternLimit = 50;
constexpr int LastPatternNumber = 0x31;
constexpr int RenderChunk = 1024;
static_assert(ChannelRecordSize == 40, "the channel record is 40 bytes");

// The AdPlug seam: the module read in place from memory under the name "builtin.hsc".
class MemoryProvider : public CFileProvider {
 public:
  const uint8_t* data = nullptr;
  unsigned long size = 0;
  binistream* open(std::string) const override {
    return new binisstream(const_cast<uint8_t*>(data), size);
  }
  void close(binistream* stream) const override { delete stream; }
};

// ChscPlayer with its position and channel fields made readable.
class HscPlayer : public ChscPlayer {
 public:
  explicit HscPlayer(Copl* opl) : ChscPlayer(opl) {}
  bool RowTick() const { return del == 1; }
  uint8_t SongEntry(int pos) const { return song[pos]; }
  uint8_t SongPosition() const { return songpos; }
  uint8_t PatternPosition() const { return pattpos; }
  uint8_t Note(int pattern, int row, int ch) const { return patterns[pattern][row * 9 + ch].note; }
  uint8_t Instrument(int ch) const { return channel[ch].inst; }
};

struct PlayerRecord {
  uint8_t record[ChannelRecordSize] = {};
  bool playing = false;
  bool fading = false;
  bool silent = false;  // the fade has ended: the song runs on, nothing is heard
  uint8_t order = 0, pattern = 0, row = 0;
  bool render = false;
  uint64_t rendered = 0;  // sample frames produced since power-on
  bool warned = false;
};
PlayerRecord Player;

constexpr int NoteBytes = 0, InstrumentBytesAt = 9, LevelBytes = 18, StrikeBytes = 27;
constexpr int OrderByte = 36, PatternByte = 37, RowByte = 38, PlayingByte = 39;
constexpr uint8_t Idle = 255;

ShadowOpl Opl;
HscPlayer Hsc(&Opl);
MemoryProvider Provider;
Copl* Chip = nullptr;
music::Emulator ChipKind = music::Emulator::Nuked;

// One chip, 16-bit stereo at the OPL2's own rate.
Copl* MakeChip(music::Emulator emulator) {
  switch (emulator) {
    case music::Emulator::Dosbox:
      return new CWemuopl(AudioRate, true, true);
    case music::Emulator::Mame:
      return new CEmuopl(AudioRate, true, true);
    case music::Emulator::Nuked:
      break;
  }
  return new CNemuopl(AudioRate);
}

// The size AdPlug must see: enough patterns for every order entry up to the end marker.
unsigned long ModuleSize(const uint8_t* module) {
  int patterns = 1;
  for (int i = 0; i < OrderListBytes; ++i) {
    uint8_t entry = module[InstrumentBytes + i];
    if ((entry & 0x7F) > LastPatternNumber) break;
    patterns = std::max(patterns, (entry & 0x7F) + 1);
  }
  patterns = std::min(patterns, PatternLimit);
  return static_cast<unsigned long>(InstrumentBytes + OrderListBytes + patterns * PatternBytes);
}

void ResetRecord() {
  std::memset(Player.record, 0, sizeof Player.record);
  std::memset(Player.record + InstrumentBytesAt, Idle, OplChannels);
  std::memset(Player.record + LevelBytes, Idle, OplChannels);
}

void Tick() {
  if (!Player.playing) return;
  music::RenderUpTo(Now());
  if (Player.fading && Opl.state.master < FadeSteps) {
    Opl.SetMaster(static_cast<uint8_t>(Opl.state.master + 1));
    if (Opl.state.master == FadeSteps) Player.silent = true;
  }
  // The row this tick plays, worked out before the player moves on.
  if (Hsc.RowTick()) {
    int pos = Hsc.SongPosition();
    int row = Hsc.PatternPosition();
    uint8_t entry = Hsc.SongEntry(pos);
    if (entry >= 0xB2) {
      pos = 0;
    } else if (entry & 0x80) {
      pos = entry & 0x7F;
      row = 0;
    }
    Player.order = static_cast<uint8_t>(pos);
    Player.pattern = Hsc.SongEntry(pos);
    Player.row = static_cast<uint8_t>(row);
  }
  Opl.ClearStrikes();
  Hsc.update();
  uint8_t* r = Player.record;
  for (int ch = 0; ch < OplChannels; ++ch) {
    uint8_t& level = r[LevelBytes + ch];
    if (Opl.state.struck[ch]) {
      int value = (128 - Opl.state.struck_carrier[ch] - Opl.state.struck_modulator[ch]) / 8;
      level = static_cast<uint8_t>(std::min(15, value));
      r[StrikeBytes + ch] = 255;
      if (Player.pattern < PatternLimit)
        r[NoteBytes + ch] = Hsc.Note(Player.pattern, Player.row, ch);
    } else {
      r[StrikeBytes + ch] = 0;
      if (level == 0)
        level = Idle;
      else if (level != Idle)
        --level;
    }
    r[InstrumentBytesAt + ch] = Hsc.Instrument(ch);
  }
  r[OrderByte] = Player.order;
  r[PatternByte] = Player.pattern;
  r[RowByte] = Player.row;
}

}  // namespace

namespace music {

bool FindEmulator(const char* name, Emulator* emulator) {
  struct Named {
    const char* name;
    Emulator emulator;
  };
  constexpr Named Emulators[] = {
      {"nuked", Emulator::Nuked}, {"dosbox", Emulator::Dosbox}, {"mame", Emulator::Mame}};
  for (const Named& e : Emulators) {
    if (name && std::strcmp(name, e.name) == 0) {
      *emulator = e.emulator;
      return true;
    }
  }
  return false;
}

void Reset(bool render, Emulator emulator) {
  timer::SetUserTick(nullptr);
  Player = PlayerRecord{};
  Player.render = render;
  ResetRecord();
  if (Chip && ChipKind != emulator) {
    delete Chip;
    Chip = nullptr;
  }
  if (render && !Chip) {
    Chip = MakeChip(emulator);
    ChipKind = emulator;
  }
  Opl.chip = render ? Chip : nullptr;
  Opl.init();
}

void RenderUpTo(Ns now) {
  if (!Player.render) return;
  uint64_t target =
      static_cast<uint64_t>(static_cast<unsigned __int128>(now) * AudioRate / NsPerSecond);
  static int16_t buffer[RenderChunk * 2];
  while (Player.rendered < target) {
    int frames = static_cast<int>(std::min<uint64_t>(RenderChunk, target - Player.rendered));
    if (Player.playing && !Player.silent)
      Chip->update(buffer, frames);
    else
      std::memset(buffer, 0, sizeof(int16_t) * 2 * frames);
    AudioOut(buffer, frames);
    Player.rendered += static_cast<uint64_t>(frames);
  }
}

void Shutdown() {
  timer::SetUserTick(nullptr);
  Player.playing = false;
  Opl.chip = nullptr;
  delete Chip;
  Chip = nullptr;
}

uint8_t MasterAttenuation() {
  return Opl.state.master;
}

}  // namespace music

}  // namespace pc

void MusicStart(const uint8_t* module) {
  using namespace pc;
  pc::busy_wait::Break();
  pc::pass_skip::Disturb();
  music::RenderUpTo(Now());
  timer::SetUserTick(nullptr);
  Player.playing = Player.fading = Player.silent = false;
  ResetRecord();
  Opl.init();
  Provider.data = module;
  Provider.size = ModuleSize(module);
  if (!Hsc.load("builtin.hsc", Provider)) {
    if (!Player.warned) std::fprintf(stderr, "relinfo: the music module cannot be played\n");
    Player.warned = true;
    Opl.init();
    return;
  }
  for (int ch = 0; ch < OplChannels; ++ch)
    Player.record[InstrumentBytesAt + ch] = Hsc.Instrument(ch);
  Player.playing = true;
  Player.record[PlayingByte] = 255;
  timer::SetUserTick(Tick);
}

void MusicFadeOut() {
  pc::busy_wait::Break();
  pc::pass_skip::Disturb();
  pc::Player.fading = pc::Player.playing;
}

void MusicStop() {
  using namespace pc;
  pc::busy_wait::Break();
  pc::pass_skip::Disturb();
  music::RenderUpTo(Now());
  timer::SetUserTick(nullptr);
  Player.playing = false;
  Player.fading = false;
  Opl.init();  // all keys off, every register cleared
  Player.record[PlayingByte] = 0;
}

void MusicReadChannels(uint8_t* record) {
  pc::busy_wait::Break();
  std::memcpy(record, pc::Player.record, ChannelRecordSize);
}
