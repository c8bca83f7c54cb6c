// Tests of the block generators on small sources: what good sources turn into, and that bad
// ones are rejected with a message that says where and what (one table of cases per parser).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ansi_art.h"
#include "cell_row.h"
#include "font_sheet.h"
#include "hsc_score.h"
#include "screen_checks.h"

namespace {

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
int Length(const std::string& s) {
  return static_cast<int>(s.size());
}

// ---- font sheet

std::string GlyphText(int code, const char* rows16) {
  char header[32];
  snprintf(header, sizeof header, "glyph %02X\n", code);
  return header + std::string(rows16);
}

std::string EmptyRows() {
  std::string rows;
  for (int r = 0; r < 16; ++r) rows += "........\n";
  return rows;
}

// A complete sheet: every glyph empty but "A" in its fixed form.
std::string GoodSheet() {
  const char* a =
      "........\n........\n.#######\n....####\n...##.##\n..##..##\n.##...##\n########\n"
      "##....##\n##....##\n##....##\n........\n........\n........\n........\n........\n";
  std::string sheet = "; test sheet\n";
  for (int g = 0; g < 256; ++g) sheet += GlyphText(g, g == 0x41 ? a : EmptyRows().c_str()) + "\n";
  return sheet;
}

TEST(ContentFontSheet, GoodSheetGivesTheBitsDrawn) {
  static uint8_t font[FontBytes];
  GenError error;
  std::string sheet = GoodSheet();
  ASSERT_TRUE(ParseFontSheet(Bytes(sheet), Length(sheet), font, &error)) << error.message;
  EXPECT_TRUE(CheckFontLayout(font, &error)) << error.message;
  EXPECT_EQ(font[0x41 * 16 + 2], 0x7F);
  EXPECT_EQ(font[0x41 * 16 + 7], 0xFF);
  EXPECT_EQ(font[0x42 * 16 + 7], 0x00);
}

TEST(ContentFontSheet, BadSheetsAreRejectedWithWhereAndWhat) {
  std::string good = GoodSheet();
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos);
    return s.replace(at, from.size(), to);
  };
  const struct {
    const char* what;
    std::string sheet;
    const char* message;  // expected part of the error
  } cases[] = {
      {"missing glyph", replace(GlyphText(0x7A, EmptyRows().c_str()), ""), "glyph 7A is missing"},
      {"twice", good + GlyphText(0x10, EmptyRows().c_str()), "glyph 10 drawn twice"},
      {"bad pixel", replace("glyph 42\n........", "glyph 42\n...x...."), "column 4"},
      {"short row", replace("glyph 42\n........", "glyph 42\n......."), "glyph 42 row 0"},
      {"cut short", good.substr(0, good.size() - 20), "glyph FF has only"},
      {"bad header", replace("glyph 43", "glyph 4G"), "expected \"glyph XX\""},
  };
  static uint8_t font[FontBytes];
  for (const auto& c : cases) {
    GenError error;
    EXPECT_FALSE(ParseFontSheet(Bytes(c.sheet), Length(c.sheet), font, &error)) << c.what;
    EXPECT_NE(strstr(error.message, c.message), nullptr) << c.what << ": " << error.message;
  }
  // A sheet that parses but breaks a fixed glyph fails the layout check.
  std::string wrong_a = replace(".#######\n....####", "########\n....####");
  GenError error;
  ASSERT_TRUE(ParseFontSheet(Bytes(wrong_a), Length(wrong_a), font, &error)) << error.message;
  EXPECT_FALSE(CheckFontLayout(font, &error));
  EXPECT_NE(strstr(error.message, "glyph 41"), nullptr) << error.message;
}

// ---- ANSI art

TEST(ContentAnsiArt, ColoursCursorMovesFillAndSauce) {
  // ANSI orders colours red before blue; the cells use PC colour numbers.
  std::string art =
      "\x1b[1;36mAB\x1b[0;44m C\x1b[3C\x1b[31mx\r\n"
      "\x1b[0m\xdb\x1b[90m\xb0\r\n"
      "\x1a"
      "SAUCE00 anything after the end-of-file byte is ignored \x1b[5m";
  uint8_t cells[2 * CellRowBytes];
  GenError error;
  ASSERT_TRUE(ParseAnsiArt(Bytes(art), Length(art), 2, AnsiFill{0x00, 0x07}, cells, &error))
      << error.message;
  const struct {
    int cell;
    uint8_t ch, attr;
  } want[] = {{0, 'A', 0x0B},   {1, 'B', 0x0B},   {2, ' ', 0x17},  {3, 'C', 0x17},
              {4, 0x00, 0x07},  {6, 0x00, 0x07},  {7, 'x', 0x14},  {8, 0x00, 0x07},
              {80, 0xDB, 0x07}, {81, 0xB0, 0x08}, {82, 0x00, 0x07}};
  for (const auto& w : want) {
    EXPECT_EQ(cells[w.cell * 2], w.ch) << "cell " << w.cell;
    EXPECT_EQ(cells[w.cell * 2 + 1], w.attr) << "cell " << w.cell;
  }
}

TEST(ContentAnsiArt, UnrepresentableArtIsRejectedWithLineAndColumn) {
  const struct {
    const char* what;
    std::string art;
    const char* message;
  } cases[] = {
      {"blink", "ab\r\nc\x1b[5md\r\n", "line 2 column 2: blink"},
      {"bright background", "\x1b[104mx\r\n\r\n",
       "line 1 column 1: unsupported colour code SGR 104"},
      {"cursor up", "ab\x1b[2A\r\n\r\n",
       "line 1 column 3: unsupported escape sequence ending in 'A'"},
      {"long row", std::string(81, 'x') + "\r\n\r\n", "line 1 column 81: row longer than 80"},
      {"move past the edge", "\x1b[81C\r\n\r\n", "line 1 column 1: cursor move past column 80"},
      {"bare LF", "ab\ncd\r\n", "line 1 column 3: LF without CR"},
      {"bare CR", "ab\rcd\r\n", "line 1 column 3: CR without LF"},
      {"tab", "a\tb\r\n\r\n", "line 1 column 2: control byte 09h"},
      {"lone ESC",
       "a\x1b"
       "b\r\n\r\n",
       "line 1 column 2: ESC not followed by '['"},
      {"unfinished", "a\r\n\x1b[1;3", "line 2 column 1: unfinished escape sequence"},
      {"too many rows", "a\r\nb\r\nc\r\n", "line 3: more than 2 rows"},
      {"too few rows", "a\r\n", "the art has 1 rows, 2 expected"},
  };
  uint8_t cells[2 * CellRowBytes];
  for (const auto& c : cases) {
    GenError error;
    EXPECT_FALSE(ParseAnsiArt(Bytes(c.art), Length(c.art), 2, AnsiFill{}, cells, &error)) << c.what;
    EXPECT_NE(strstr(error.message, c.message), nullptr) << c.what << ": " << error.message;
  }
}

TEST(ContentAnsiArt, DocumentAndClosingChecksNameTheCell) {
  static uint8_t doc[DocumentCellBytes];
  for (int i = 0; i < DocumentCellBytes; i += 2) {
    doc[i] = 'x';
    doc[i + 1] = 0x07;
  }
  GenError error;
  EXPECT_TRUE(CheckDocumentCells(doc, &error)) << error.message;
  const struct {
    uint8_t attr;
    bool allowed;
  } attrs[] = {{0x01, true},  {0x38, true},  {0x3B, true},  {0x0F, true},  {0x00, false},
               {0x02, false}, {0x0E, false}, {0x17, false}, {0x33, false}, {0x8F, false}};
  for (const auto& a : attrs) {
    doc[(3 * 80 + 9) * 2 + 1] = a.attr;
    GenError e;
    EXPECT_EQ(CheckDocumentCells(doc, &e), a.allowed) << std::hex << int(a.attr);
    if (!a.allowed) {
      EXPECT_NE(strstr(e.message, "line 4 column 10"), nullptr) << e.message;
    }
  }

  static uint8_t closing[ClosingBlockBytes];
  auto reset = [] {
    for (int i = 0; i < ClosingBlockBytes; i += 2) {
      int row = i / 160, col = (i / 2) % 80;
      bool logo = row >= 1 && row <= 5 && col <= 77;
      bool text = row == 7 && col >= 16 && col <= 62;
      closing[i] = logo ? 0xDB : text ? (col < 19 ? 0xFE : 'x') : 0x20;
      closing[i + 1] = logo ? 0x0F : text ? 0x0B : (row == 8 && col == 0) ? 0x03 : 0x07;
    }
  };
  reset();
  ASSERT_TRUE(CheckClosingLayout(closing, &error)) << error.message;
  const struct {
    int row, col;
    uint8_t ch, attr;
    const char* message;
  } bad[] = {{2, 10, 0x41, 0x0F, "line 3 column 11: the logo uses only"},
             {1, 0, 0xDB, 0x1F, "line 2 column 1: attribute 1F not allowed in the logo"},
             {7, 30, 'x', 0x0F, "line 8 column 31: attribute 0F not allowed in the text"},
             {0, 5, 'x', 0x07, "line 1 column 6: must be a blank"},
             {9, 5, 0x20, 0x03, "line 10 column 6: must be a blank"},
             {8, 7, 0x20, 0x03, "row 8 has 2 blanks in 03h"},
             {7, 40, 0xFE, 0x0B, "4 FEh squares"}};
  for (const auto& b : bad) {
    reset();
    closing[(b.row * 80 + b.col) * 2] = b.ch;
    closing[(b.row * 80 + b.col) * 2 + 1] = b.attr;
    GenError e;
    EXPECT_FALSE(CheckClosingLayout(closing, &e)) << b.message;
    EXPECT_NE(strstr(e.message, b.message), nullptr) << e.message;
  }
}

// ---- status row description

const char* const GoodStatus =
    "; comment\n"
    "0-12 1C blank\n13-16 1F blank\n17 13 \"-\"\n18 1F blank\n19-28 18 \"NAME567890\"\n"
    "29 1F blank\n30-33 18 \"v1.0\"\n34-35 1F blank\n36 18 \"[\"\n37 13 char 1E\n38 18 \",\"\n"
    "39 13 char 1F\n40 18 \"]\"\n41 1F blank\n42-46 18 \"ROLLS\"\n47 18 \",\"\n48 1F blank\n"
    "49 18 \"[\"\n50-52 13 \"ESC\"\n53 18 \"]\"\n54 1F blank\n55-59 18 \"LEAVE\" ; trailing\n"
    "60 1F blank\n61 13 \"-\"\n62-79 1F blank\n";

TEST(ContentStatusDescription, GoodDescriptionAndBadOnes) {
  uint8_t cells[StatusCells * 2];
  GenError error;
  std::string good = GoodStatus;
  ASSERT_TRUE(ParseCellRow(Bytes(good), Length(good), cells, &error)) << error.message;
  EXPECT_TRUE(CheckStatusLayout(cells, &error)) << error.message;
  EXPECT_EQ(cells[37 * 2], 0x1E);
  EXPECT_EQ(cells[19 * 2], 'N');
  EXPECT_EQ(cells[79 * 2 + 1], 0x1F);

  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    return s.replace(s.find(from), from.size(), to);
  };
  const struct {
    const char* what;
    std::string text;
    bool parses;
    const char* message;
  } cases[] = {
      {"text too long", replace("\"v1.0\"", "\"v1.00\""), false,
       "line 8: text has 5 characters for 4 cells"},
      {"cell twice", good + "5 1C blank\n", false, "cell 5 described twice"},
      {"cell missing", replace("62-79 1F blank", "62-78 1F blank"), false,
       "cell 79 is not described"},
      {"bad attribute", replace("29 1F", "29 1G"), false,
       "line 7: expected a two-digit hex attribute"},
      {"bit 7", replace("29 1F", "29 9F"), false, "line 7: attribute 9F has bit 7 set"},
      {"bad range", replace("62-79", "62-80"), false, "cells 62-80 outside 0-79"},
      {"bad content", replace("48 1F blank", "48 1F nothing"), false, "line 18: content must be"},
      {"unclosed", replace("\"ESC\"", "\"ESC"), false, "line 20: text without closing quote"},
      {"wrong attribute", replace("41 1F blank", "41 18 blank"), true, "cell 41: attribute 18"},
      {"mark moved", replace("37 13 char 1E", "37 13 char 18"), true, "cell 37: character 18"},
      {"word with digit", replace("\"LEAVE\"", "\"LEAV3\""), true, "cell 59: key-help words"},
  };
  for (const auto& c : cases) {
    GenError e;
    bool parsed = ParseCellRow(Bytes(c.text), Length(c.text), cells, &e);
    EXPECT_EQ(parsed, c.parses) << c.what << ": " << e.message;
    if (parsed) {
      EXPECT_FALSE(CheckStatusLayout(cells, &e)) << c.what;
    }
    EXPECT_NE(strstr(e.message, c.message), nullptr) << c.what << ": " << e.message;
  }
}

// ---- music score

const char* const ScoreHead =
    "instrument 00 bass 21 21 00 1A F4 F3 35 46 0A 00 00\n"
    "instrument 08 echo 61 22 14 20 E3 D2 25 34 08 00 00 30\n"
    "order 01 02 FF\n";

TEST(ContentMusicScore, NotesEffectsAndInstrumentsLandWhereTheyBelong) {
  static uint8_t module[HscModuleBytes];
  std::string score = std::string(ScoreHead) +
                      "pattern 01\n"
                      "00 C-4/F1 C#0 C-8 off --- --- --- --- A-4  ; comment\n"
                      "63 --- --- --- --- --- --- --- --- i05\n"
                      "pattern 0B\n"
                      "05 --- --- --- --- --- --- --- --- G#2/A8\n";
  GenError error;
  ASSERT_TRUE(CompileHscScore(Bytes(score), Length(score), module, &error)) << error.message;
  const uint8_t* p1 = module + HscPatternOffset + 1 * HscPatternBytes;
  const uint8_t* pb = module + HscPatternOffset + 11 * HscPatternBytes;
  EXPECT_EQ(p1[0], 48);  // C-4 is MIDI 60; the player's note byte is 12 lower
  EXPECT_EQ(p1[1], 0xF1);
  EXPECT_EQ(p1[2], 1);                    // C#0, the lowest note
  EXPECT_EQ(p1[4], 96);                   // C-8, the highest
  EXPECT_EQ(p1[6], 0x7F);                 // key off
  EXPECT_EQ(p1[16], 57);                  // A-4
  EXPECT_EQ(p1[(63 * 9 + 8) * 2], 0x80);  // instrument change to 05
  EXPECT_EQ(p1[(63 * 9 + 8) * 2 + 1], 0x05);
  EXPECT_EQ(pb[(5 * 9 + 8) * 2], 32);  // G#2
  EXPECT_EQ(pb[(5 * 9 + 8) * 2 + 1], 0xA8);
  EXPECT_EQ(module[HscOrderOffset + 0], 0x01);
  EXPECT_EQ(module[HscOrderOffset + 2], 0xFF);
  EXPECT_EQ(module[HscOrderOffset + 3], 0x00);
  EXPECT_EQ(module[8 * 12 + 2], 0x14);
  EXPECT_EQ(module[8 * 12 + 11], 0x30);  // fine tune
  EXPECT_EQ(module[1 * 12], 0x00);       // instruments not given stay empty
  // The order list of this tiny score is not the viewer's arrangement.
  EXPECT_FALSE(CheckMusicLayout(module, &error));
  EXPECT_NE(strstr(error.message, "order 2 is FF, the module's arrangement needs 03"), nullptr)
      << error.message;
}

TEST(ContentMusicScore, BadScoresAreRejectedWithLineAndChannel) {
  const std::string row = "pattern 01\n00 --- --- --- --- --- --- --- --- ";
  const struct {
    const char* what;
    std::string score;
    const char* message;
  } cases[] = {
      {"not a note", row + "H-4\n", "line 5 channel 8: \"H-4\" is not a note"},
      {"E sharp", row + "E#4\n", "\"E#4\" is not a note"},
      {"too low", row + "C-0\n", "line 5 channel 8: note C-0 outside C#0-C-8"},
      {"percussion", row + "C-4/05\n", "percussion mode (effect 05)"},
      {"position jump", row + "---/D2\n", "position jumps (Dx)"},
      {"bad effect", row + "C-4/G1\n", "effect must be two hex digits"},
      {"bad instrument change", row + "i80\n", "instrument change needs iNN"},
      {"eight cells", "pattern 01\n00 --- --- --- --- --- --- --- ---\n",
       "line 5: row needs 9 cells, has 8"},
      {"rows backwards", row + "---\n00 --- --- --- --- --- --- --- --- ---\n",
       "line 6: rows must increase"},
      {"row 64", "pattern 01\n64 --- --- --- --- --- --- --- --- ---\n", "row 64 outside 0-63"},
      {"row before pattern", "00 --- --- --- --- --- --- --- --- ---\n",
       "line 4: row before any pattern"},
      {"pattern 0C", "pattern 0C\n", "pattern number must be hex 00-0B"},
      {"unknown", "tempo 3\n", "line 4: unknown line \"tempo\""},
  };
  static uint8_t module[HscModuleBytes];
  for (const auto& c : cases) {
    std::string score = ScoreHead + c.score;
    GenError error;
    EXPECT_FALSE(CompileHscScore(Bytes(score), Length(score), module, &error)) << c.what;
    EXPECT_NE(strstr(error.message, c.message), nullptr) << c.what << ": " << error.message;
  }
  const struct {
    const char* what;
    std::string score;
    const char* message;
  } heads[] = {
      {"order past patterns", "order 01 0C FF\n", "line 1: order 1 must be a pattern 00-0B or FF"},
      {"no end marker", "order 01 02\n", "the order list must end with FF"},
      {"orders after FF", "order 01 FF 02\n", "orders after FF"},
      {"no order list", "instrument 00 bass 21 21 00 1A F4 F3 35 46 0A 00 00\n", "no order list"},
      {"KSL swapped", "instrument 00 x 21 21 40 1A F4 F3 35 46 0A 00 00\norder FF\n", "KSL codes"},
      {"short instrument", "instrument 00 x 21 21 00 1A F4 F3 35 46 0A 00\norder FF\n",
       "11 or 12 bytes"},
      {"instrument twice",
       "instrument 00 x 21 21 00 1A F4 F3 35 46 0A 00 00\n"
       "instrument 00 y 21 21 00 1A F4 F3 35 46 0A 00 00\norder FF\n",
       "line 2: instrument 00 twice"},
  };
  for (const auto& c : heads) {
    GenError error;
    EXPECT_FALSE(CompileHscScore(Bytes(c.score), Length(c.score), module, &error)) << c.what;
    EXPECT_NE(strstr(error.message, c.message), nullptr) << c.what << ": " << error.message;
  }
}

}  // namespace
