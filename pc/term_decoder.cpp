// Decoding of terminal input: single bytes as keys, CSI and SS3 sequences by their parameters
// and final byte, the kitty protocol's event types after a colon, and the answers to queries.
#include "pc/term_decoder.h"

#include <algorithm>
#include <cstring>

#include "pc/key_script.h"

namespace pc::term {

DecoderRecord Decoder;

namespace {

constexpr int ParamLimit = 32;  // more are read past and left out
constexpr int SubLimit = 3;
constexpr uint8_t Esc = 0x1B;

struct Params {
  char marker = 0;  // '?', '=', '>' or '<' before the numbers
  int count = 0;
  int value[ParamLimit][SubLimit] = {};
  bool given[ParamLimit][SubLimit] = {};
  int Get(int i, int sub, int fallback) const {
    return i < count && given[i][sub] ? value[i][sub] : fallback;
  }
};

struct Named {
  uint8_t scan;
  bool extended;
};
constexpr Named NoKey{0, false};
constexpr Named EscKey{0x01, false};
constexpr Named EnterKey{0x1C, false};
constexpr Named TabKey{0x0F, false};
constexpr Named BackspaceKey{0x0E, false};
constexpr Named SpaceKey{0x39, false};
constexpr Named Up{0x48, true}, Down{0x50, true}, Left{0x4B, true}, Right{0x4D, true};
constexpr Named Home{0x47, true}, End{0x4F, true}, PgUp{0x49, true}, PgDn{0x51, true};
constexpr Named Insert{0x52, true}, Delete{0x53, true}, Keypad5{0x4C, false};
constexpr Named F1{0x3B, false}, F2{0x3C, false}, F3{0x3D, false}, F4{0x3E, false};

void Add(Named key, KeyAction action) {
  if (key.scan == 0 || Decoder.key_count == DecodedLimit) return;
  Decoder.keys[Decoder.key_count++] = KeyInput{key.scan, key.extended, action};
}

// Printable and control bytes outside sequences.
Named ByteKey(uint8_t b) {
  if (b == '\r' || b == '\n') return EnterKey;
  if (b == '\t') return TabKey;
  if (b == 0x08 || b == 0x7F) return BackspaceKey;
  if (b == ' ') return SpaceKey;
  if (b >= '1' && b <= '9') return Named{static_cast<uint8_t>(0x02 + (b - '1')), false};
  if (b == '0') return Named{0x0B, false};
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
    char name = static_cast<char>(b);
    KeyName key;
    if (FindKey(&name, 1, &key)) return Named{key.scan, key.extended};
  }
  return NoKey;
}

// Keys of CSI n ~.
Named TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return Home;
    case 2:
      return Insert;
    case 3:
      return Delete;
    case 4:
    case 8:
      return End;
    case 5:
      return PgUp;
    case 6:
      return PgDn;
    case 11:
      return F1;
    case 12:
      return F2;
    case 13:
      return F3;
    case 14:
      return F4;
    default:
      return NoKey;
  }
}

// Keys named by their final byte, in CSI and SS3 forms (SyncTERM's End is K, PgUp V, PgDn U).
Named FinalKey(uint8_t f, bool ss3) {
  switch (f) {
    case 'A':
      return Up;
    case 'B':
      return Down;
    case 'C':
      return Right;
    case 'D':
      return Left;
    case 'H':
      return Home;
    case 'F':
      return End;
    case 'E':
      return Keypad5;
    case 'P':
      return F1;
    case 'Q':
      return F2;
    case 'S':
      return F4;
    case 'K':
      return ss3 ? NoKey : End;
    case 'V':
      return ss3 ? NoKey : PgUp;
    case 'U':
      return ss3 ? NoKey : PgDn;
    case '@':
      return ss3 ? NoKey : Insert;
    default:
      return NoKey;
  }
}

// Kitty protocol key numbers: Unicode for text keys, private-use numbers for the keypad.
Named KittyKey(int code) {
  if (code == 27) return EscKey;
  if (code == 13) return EnterKey;
  if (code == 9) return TabKey;
  if (code == 127 || code == 8) return BackspaceKey;
  if (code >= 0x20 && code < 0x7F) return ByteKey(static_cast<uint8_t>(code));
  constexpr Named Keypad[] = {
      {0x52, false}, {0x4F, false}, {0x50, false}, {0x51, false}, {0x4B, false},
      {0x4C, false}, {0x4D, false}, {0x47, false}, {0x48, false}, {0x49, false},
  };
  if (code >= 57399 && code <= 57408) return Keypad[code - 57399];
  switch (code) {
    case 57414:
      return Named{0x1C, true};  // keypad Enter
    case 57417:
      return Named{0x4B, false};
    case 57418:
      return Named{0x4D, false};
    case 57419:
      return Named{0x48, false};
    case 57420:
      return Named{0x50, false};
    case 57421:
      return Named{0x49, false};
    case 57422:
      return Named{0x51, false};
    case 57423:
      return Named{0x47, false};
    case 57424:
      return Named{0x4F, false};
    default:
      return NoKey;
  }
}

bool ParseParams(const uint8_t* p, int n, Params* out) {
  int i = 0;
  if (i < n && (p[i] == '?' || p[i] == '=' || p[i] == '>' || p[i] == '<'))
    out->marker = static_cast<char>(p[i++]);
  int param = 0, sub = 0;
  bool any = false;
  for (; i < n; ++i) {
    uint8_t b = p[i];
    if (b >= '0' && b <= '9') {
      if (param >= ParamLimit || sub >= SubLimit) continue;
      int& v = out->value[param][sub];
      if (v < 100000) v = v * 10 + (b - '0');
      out->given[param][sub] = true;
      any = true;
    } else if (b == ';') {
      ++param;
      sub = 0;
    } else if (b == ':') {
      ++sub;
    } else {
      return false;  // intermediates or other markers: not a key or an answer we know
    }
  }
  out->count = any || param > 0 ? std::min(param + 1, ParamLimit) : 0;
  return true;
}

KeyAction EventOf(const Params& p) {
  switch (p.Get(1, 1, 0)) {
    case 1:
      return KeyAction::Press;
    case 2:
      return KeyAction::Repeat;
    case 3:
      return KeyAction::Release;
    default:
      return Decoder.kitty ? KeyAction::Press : KeyAction::Strike;
  }
}

void Answer(const Params& p, uint8_t final_byte) {
  if (p.marker == '?' && final_byte == 'u') {
    Decoder.kitty_answered = true;
  } else if (p.marker == '?' && final_byte == 'c') {
    Decoder.attributes_answered = true;
    for (int i = 1; i < p.count; ++i)
      if (p.Get(i, 0, 0) == 4) Decoder.sixel = true;
  } else if (p.marker == '=' && final_byte == 'c') {
    Decoder.attributes_answered = true;
    Decoder.cterm = true;
  }
}

void Csi(const uint8_t* body, int n, uint8_t final_byte) {
  Params p;
  if (!ParseParams(body, n, &p)) return;
  if (p.marker) {
    Answer(p, final_byte);
    return;
  }
  if (final_byte == 't') {
    if (p.Get(0, 0, 0) == 6) {
      Decoder.cell_height = p.Get(1, 0, 0);
      Decoder.cell_width = p.Get(2, 0, 0);
    }
    return;
  }
  if (final_byte == 'R') return;  // a cursor position report
  int modifiers = p.Get(1, 0, 1) - 1;
  bool ctrl = modifiers >= 0 && (modifiers & 4);
  Named key = NoKey;
  if (final_byte == 'u') {
    int code = p.Get(0, 0, 0);
    if (ctrl && (code == 'c' || code == 'C')) {
      if (EventOf(p) != KeyAction::Release) Decoder.interrupt = true;
      return;
    }
    key = KittyKey(code);
  } else if (final_byte == '~') {
    key = TildeKey(p.Get(0, 0, 0));
  } else {
    key = FinalKey(final_byte, false);
  }
  Add(key, EventOf(p));
}

void Byte(uint8_t b) {
  if (b == 0x03) {
    Decoder.interrupt = true;
    return;
  }
  Add(ByteKey(b), KeyAction::Strike);
}

// The sequence held in Decoder.sequence is complete: act on it.
void Finish() {
  const uint8_t* s = Decoder.sequence;
  int n = Decoder.length;
  Decoder.length = 0;
  if (n >= 3 && s[1] == '[') {
    Csi(s + 2, n - 3, s[n - 1]);
  } else if (n == 3 && s[1] == 'O') {
    Add(FinalKey(s[2], true), Decoder.kitty ? KeyAction::Press : KeyAction::Strike);
  }
}

}  // namespace

void ResetDecoder() {
  Decoder = DecoderRecord{};
}

void Decode(const uint8_t* bytes, int count, uint64_t now_ms) {
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (Decoder.dropping) {
      if (b >= 0x40 && b <= 0x7E) Decoder.dropping = false;
      continue;
    }
    if (Decoder.length == 0) {
      if (b == Esc) {
        Decoder.sequence[Decoder.length++] = b;
        Decoder.esc_at_ms = now_ms;
      } else {
        Byte(b);
      }
      continue;
    }
    if (b == Esc) {  // a new sequence cuts the one under way short
      if (Decoder.length == 1) Add(EscKey, KeyAction::Strike);
      Decoder.length = 0;
      Decoder.sequence[Decoder.length++] = b;
      Decoder.esc_at_ms = now_ms;
      continue;
    }
    if (Decoder.length == 1) {
      if (b == '[' || b == 'O') {
        Decoder.sequence[Decoder.length++] = b;
      } else {  // ESC and a character: the Esc key, then the character's key
        Decoder.length = 0;
        Add(EscKey, KeyAction::Strike);
        Byte(b);
      }
      continue;
    }
    if (b < 0x20) {  // a control byte inside a sequence: garbage, dropped with it
      Decoder.length = 0;
      Byte(b);
      continue;
    }
    if (Decoder.length == SequenceLimit) {
      Decoder.length = 0;
      Decoder.dropping = !(b >= 0x40 && b <= 0x7E);
      continue;
    }
    Decoder.sequence[Decoder.length++] = b;
    bool ss3 = Decoder.sequence[1] == 'O';
    if (ss3 || (b >= 0x40 && b <= 0x7E)) Finish();
  }
}

void DecodeQuiet(uint64_t now_ms) {
  if (Decoder.length == 1 && now_ms - Decoder.esc_at_ms >= LoneEscMs) {
    Decoder.length = 0;
    Add(EscKey, KeyAction::Strike);
  } else if (Decoder.length > 1 && now_ms - Decoder.esc_at_ms >= HalfSequenceMs) {
    Decoder.length = 0;  // the rest of it never came
  }
}

int TakeKeys(KeyInput* out, int limit) {
  int n = Decoder.key_count < limit ? Decoder.key_count : limit;
  std::memcpy(out, Decoder.keys, sizeof(KeyInput) * static_cast<size_t>(n));
  std::memmove(Decoder.keys, Decoder.keys + n,
               sizeof(KeyInput) * static_cast<size_t>(Decoder.key_count - n));
  Decoder.key_count -= n;
  return n;
}

}  // namespace pc::term
