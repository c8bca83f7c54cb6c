// Compiles the score text into the HSC-Tracker module bytes: instruments, order list and the
// 64 x 9 cells of each pattern, rejecting what the player would misread.
#include "hsc_score.h"

#include <cstdlib>
#include <cstring>

#include "text_lines.h"

namespace {

// Translates score lines one at a time straight into their fixed places in the module.
// CompileHscScore splits each line with Tokenize and picks instrument, order, pattern or row by
// the first field; ParseCell and NoteByte turn row fields into byte pairs. The current pattern
// carries over from line to line, so rows have to follow their pattern line. CheckMusicLayout
// looks at the compiled bytes afterwards, testing the order list and the first nine instruments.
constexpr int TokenLimit = 64;
// Lies above 96, the highest byte NoteByte returns, so a key-off cannot be confused with a note.
constexpr int NoteKeyOff = 0x7F;

// The exact order list that CheckMusicLayout demands, FF included; changing the order in the score
// means changing it here too.
constexpr uint8_t ModuleOrders[] = {0x01, 0x02, 0x03, 0x04, 0x04, 0x05, 0x05, 0x06, 0x06, 0x07,
                                    0x07, 0x04, 0x04, 0x08, 0x09, 0x0A, 0x0B, 0x07, 0x07, 0x06,
                                    0x06, 0x04, 0x04, 0x05, 0x05, 0x05, 0x05, 0x01, 0xFF};

// A string that ends early is rejected at its terminating zero, which is no hex digit, so nothing
// after it is read.
int HexValue(const char* s, int digits) {
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Splits `line` in place into whitespace-separated tokens; stops at a ';' comment.
int Tokenize(char* line, char** tokens, int limit) {
  int count = 0;
  char* p = line;
  while (*p) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == ';') break;
    // One more than the limit tells the caller that there were too many fields, without writing
    // past the array.
    if (count == limit) return limit + 1;
    tokens[count++] = p;
    while (*p && *p != ' ' && *p != '\t' && *p != ';') ++p;
    // A comment may touch the last token: "C-4;x" still yields "C-4".
    if (*p == ';') {
      *p = 0;
      break;
    }
    if (*p) *p++ = 0;
  }
  return count;
}

bool IsHexByte(const char* token) {
  return strlen(token) == 2 && HexValue(token, 2) >= 0;
}

// Note name to note byte: "C-4" is MIDI note 60, and the player's note byte is MIDI - 12.
int NoteByte(const char* s) {
  static constexpr int Semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  // Octaves run from 0 to 8, and the second character must be '-' or '#', so "C4" is refused.
  if (s[0] < 'A' || s[0] > 'G' || (s[1] != '-' && s[1] != '#') || s[2] < '0' || s[2] > '8') {
    return -1;
  }
  int semitone = Semitones[s[0] - 'A'] + (s[1] == '#' ? 1 : 0);
  // E and B have no sharp in this notation; the same pitch is written F or the next octave's C.
  if (s[1] == '#' && (s[0] == 'E' || s[0] == 'B')) return -1;
  // C-4 gives (4 + 1) * 12 + 0 = 60 and so note byte 48; A-4 gives 69 and 57.
  int midi = (s[2] - '0' + 1) * 12 + semitone;
  int byte = midi - 12;
  // -2 means a well-formed note out of range, so the caller can word that error differently. C-0
  // would be byte 0, which is what "---" stores, so the lowest note is C#0 = 1; C-8 = 96 is the
  // highest.
  return byte >= 1 && byte <= 96 ? byte : -2;
}

// Fills the two bytes of one cell: note and effect, or 80h and the instrument number for a change.
// A cell therefore holds either a note or an instrument change, not both.
bool ParseCell(const char* token, uint8_t* cell, int line, int channel, GenError* error) {
  int n = static_cast<int>(strlen(token));
  if (token[0] == 'i') {
    int instrument = n == 3 ? HexValue(token + 1, 2) : -1;
    if (instrument < 0 || instrument >= HscInstruments) {
      return Fail(error, "line %d channel %d: instrument change needs iNN with NN 00-7F", line,
                  channel);
    }
    cell[0] = 0x80;
    cell[1] = static_cast<uint8_t>(instrument);
    return true;
  }
  // With the length settled here, the three note characters and the two effect digits can be read
  // at fixed positions.
  if (n != 3 && !(n == 6 && token[3] == '/')) {
    return Fail(error, "line %d channel %d: cell \"%s\" must be NOTE or NOTE/EE", line, channel,
                token);
  }
  int note;
  // Only three characters are compared, so that "---/EE" and "off/EE" work too.
  if (strncmp(token, "---", 3) == 0) {
    note = 0;
  } else if (strncmp(token, "off", 3) == 0) {
    note = NoteKeyOff;
  } else {
    note = NoteByte(token);
    // Must come before the general negative test, which would catch -2 as well and call it no
    // note.
    if (note == -2) {
      return Fail(error, "line %d channel %d: note %.3s outside C#0-C-8", line, channel, token);
    }
    if (note < 0) {
      return Fail(error, "line %d channel %d: \"%.3s\" is not a note, --- or off", line, channel,
                  token);
    }
  }
  // Without "/EE" the effect byte is 0, so "C-4" and "C-4/00" compile alike.
  int effect = 0;
  if (n == 6) {
    effect = HexValue(token + 4, 2);
    if (effect < 0) {
      return Fail(error, "line %d channel %d: effect must be two hex digits", line, channel);
    }
    if (effect == 0x05 || effect == 0x06) {
      return Fail(error, "line %d channel %d: percussion mode (effect %02X) is not used", line,
                  channel, effect);
    }
    // Masking the low digit covers D0 to DF in one test.
    if ((effect & 0xF0) == 0xD0) {
      return Fail(error, "line %d channel %d: position jumps (Dx) would break the order list", line,
                  channel);
    }
  }
  cell[0] = static_cast<uint8_t>(note);
  cell[1] = static_cast<uint8_t>(effect);
  return true;
}

}  // namespace

bool CompileHscScore(const uint8_t* text, int length, uint8_t* module, GenError* error) {
  // Everything the score leaves out stays zero: rows not listed read like "---" cells, and the
  // order list is zero behind its FF.
  memset(module, 0, HscModuleBytes);
  bool instrument_seen[HscInstruments] = {};
  bool orders_seen = false;
  // -1 until the first pattern line, so that a row placed too early is noticed.
  int pattern = -1;
  int last_row = -1;
  LineCursor cursor{text, length};
  char line[SourceLineLimit];
  for (LineCopy got; (got = NextLineCopy(&cursor, line)) != LineCopy::End;) {
    int n = cursor.number;
    if (got == LineCopy::TooLong) return Fail(error, "line %d: too long", n);
    char* tokens[TokenLimit];
    int count = Tokenize(line, tokens, TokenLimit);
    if (count == 0) continue;
    if (count > TokenLimit) return Fail(error, "line %d: too many fields", n);
    if (strcmp(tokens[0], "instrument") == 0) {
      // Counts the keyword, the number, the name and the bytes, so the name must be a single word.
      // With 11 bytes the twelfth keeps its zero.
      if (count != 14 && count != 15) {
        return Fail(error, "line %d: instrument needs a number, a name and 11 or 12 bytes", n);
      }
      int number = IsHexByte(tokens[1]) ? HexValue(tokens[1], 2) : -1;
      if (number < 0 || number >= HscInstruments) {
        return Fail(error, "line %d: instrument number must be hex 00-7F", n);
      }
      if (instrument_seen[number]) return Fail(error, "line %d: instrument %02X twice", n, number);
      instrument_seen[number] = true;
      // The instruments stand at the start of the module, so the number alone gives the offset.
      uint8_t* bytes = module + number * HscInstrumentBytes;
      for (int b = 0; b + 3 < count; ++b) {
        if (!IsHexByte(tokens[b + 3])) {
          return Fail(error, "line %d: instrument byte %d is not two hex digits", n, b);
        }
        bytes[b] = static_cast<uint8_t>(HexValue(tokens[b + 3], 2));
      }
      // The player inverts KSL bit 7 when bit 6 is set; keep bit 6 clear so the chip gets
      // exactly the bytes written here.
      if ((bytes[2] | bytes[3]) & 0x40) {
        return Fail(error, "line %d: KSL codes 1 and 3 are swapped by the player; use 0 or 2", n);
      }
    } else if (strcmp(tokens[0], "order") == 0) {
      if (orders_seen) return Fail(error, "line %d: second order list", n);
      orders_seen = true;
      if (count - 1 > HscOrderBytes) return Fail(error, "line %d: order list too long", n);
      bool ended = false;
      for (int i = 1; i < count; ++i) {
        int entry = IsHexByte(tokens[i]) ? HexValue(tokens[i], 2) : -1;
        if (entry != 0xFF && (entry < 0 || entry >= HscPatterns)) {
          return Fail(error, "line %d: order %d must be a pattern 00-%02X or FF", n, i - 1,
                      HscPatterns - 1);
        }
        // Tested before the flag is updated, so FF itself passes and whatever follows it fails.
        if (ended) return Fail(error, "line %d: orders after FF", n);
        ended = entry == 0xFF;
        module[HscOrderOffset + i - 1] = static_cast<uint8_t>(entry);
      }
      // Also catches an order line without entries.
      if (!ended) return Fail(error, "line %d: the order list must end with FF", n);
    } else if (strcmp(tokens[0], "pattern") == 0) {
      int number = count == 2 && IsHexByte(tokens[1]) ? HexValue(tokens[1], 2) : -1;
      if (number < 0 || number >= HscPatterns) {
        return Fail(error, "line %d: pattern number must be hex 00-%02X", n, HscPatterns - 1);
      }
      pattern = number;
      // Row order is tracked per pattern line, so each one may start again at row 0.
      last_row = -1;
    } else {
      char* end;
      long row = strtol(tokens[0], &end, 10);
      // The whole token must be a number; a misspelt keyword or "12x" ends up here as an unknown
      // line.
      if (*end != 0 || end == tokens[0]) {
        return Fail(error, "line %d: unknown line \"%s\"", n, tokens[0]);
      }
      if (pattern < 0) return Fail(error, "line %d: row before any pattern line", n);
      if (row < 0 || row >= HscRows) return Fail(error, "line %d: row %ld outside 0-63", n, row);
      // Rows may be skipped, as in 0, 4, 8, but neither repeated nor given out of order.
      if (row <= last_row) return Fail(error, "line %d: rows must increase", n);
      last_row = static_cast<int>(row);
      if (count != HscChannels + 1) {
        return Fail(error, "line %d: row needs %d cells, has %d", n, HscChannels, count - 1);
      }
      // Cells lie row by row with two bytes a channel: row 10, channel 3 is 10 * 9 * 2 + 6 = 186
      // bytes into its pattern.
      uint8_t* cells = module + HscPatternOffset + pattern * HscPatternBytes +
                       static_cast<int>(row) * HscChannels * 2;
      for (int c = 0; c < HscChannels; ++c) {
        // ParseCell has already written the message, so only the failure is passed on.
        if (!ParseCell(tokens[c + 1], cells + c * 2, n, c, error)) return false;
      }
    }
  }
  if (!orders_seen) return Fail(error, "the score has no order list");
  return true;
}

bool CheckMusicLayout(const uint8_t* module, GenError* error) {
  const uint8_t* orders = module + HscOrderOffset;
  for (int i = 0; i < HscOrderBytes; ++i) {
    // The list has 29 entries; the bytes behind it must be zero, as the compiler leaves them.
    uint8_t want = i < static_cast<int>(sizeof ModuleOrders) ? ModuleOrders[i] : 0;
    if (orders[i] != want) {
      return Fail(error, "order %d is %02X, the module's arrangement needs %02X", i, orders[i],
                  want);
    }
  }
  for (int i = 0; i < 9; ++i) {
    bool any = false;
    // Only the first 11 bytes count, so an instrument whose sole nonzero byte is the optional
    // twelfth is still called empty.
    for (int b = 0; b < 11; ++b) any = any || module[i * HscInstrumentBytes + b] != 0;
    if (!any) return Fail(error, "instrument %02X (channel %d's sound) is empty", i, i);
  }
  return true;
}
