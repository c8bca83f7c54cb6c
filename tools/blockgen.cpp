// Command-line front of the block generators: `blockgen KIND SOURCE RAW CPP` turns one source
// in viewer/data/ into its block, checks its layout and writes it as a raw file and a C++ array.
#include <cstdio>
#include <cstring>

#include "ansi_art.h"
#include "block_files.h"
#include "cell_row.h"
#include "font_sheet.h"
#include "hsc_score.h"
#include "screen_checks.h"

namespace {

constexpr int BlockLimit = 32768;

uint8_t source[SourceLimit];
uint8_t block[BlockLimit];

struct BlockKind {
  const char* name;
  const char* symbol;
  const char* size_name;
  int size;
};

constexpr BlockKind Kinds[] = {
    {"font", "ViewerFont", "ViewerFontSize", FontBytes},
    {"music", "MusicModule", "MusicModuleSize", HscModuleBytes},
    {"status", "StatusRow", "StatusRowSize", StatusCells * 2},
    {"closing", "ClosingScreen", "ClosingScreenSize", ClosingBlockBytes},
    {"document", "Document", "DocumentSize", DocumentBlockBytes},
};

bool Build(const BlockKind& kind, int length, GenError* error) {
  if (strcmp(kind.name, "font") == 0) {
    return ParseFontSheet(source, length, block, error) && CheckFontLayout(block, error);
  }
  if (strcmp(kind.name, "music") == 0) {
    return CompileHscScore(source, length, block, error) && CheckMusicLayout(block, error);
  }
  if (strcmp(kind.name, "status") == 0) {
    return ParseCellRow(source, length, block, error) && CheckStatusLayout(block, error);
  }
  if (strcmp(kind.name, "closing") == 0) {
    return ParseAnsiArt(source, length, ClosingRowCount, AnsiFill{0x20, 0x07}, block, error) &&
           CheckClosingLayout(block, error);
  }
  // Short document rows are filled with character 0 in light grey, which shows as blank.
  if (!ParseAnsiArt(source, length, DocumentRowCount, AnsiFill{0x00, 0x07}, block, error) ||
      !CheckDocumentCells(block, error)) {
    return false;
  }
  block[DocumentCellBytes] = 0;      // end cell: character 0
  block[DocumentCellBytes + 1] = 0;  // and attribute 0
  block[DocumentCellBytes + 2] = 0;  // closing byte
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: blockgen font|music|status|closing|document SOURCE RAW CPP\n");
    return 2;
  }
  const BlockKind* kind = nullptr;
  for (const BlockKind& k : Kinds) {
    if (strcmp(k.name, argv[1]) == 0) kind = &k;
  }
  if (!kind) {
    fprintf(stderr, "blockgen: unknown block kind \"%s\"\n", argv[1]);
    return 2;
  }
  GenError error;
  int length = 0;
  bool ok = ReadSource(argv[2], source, &length, &error);
  if (ok && !Build(*kind, length, &error)) {
    fprintf(stderr, "%s: %s\n", argv[2], error.message);
    return 1;
  }
  ok = ok && WriteRaw(argv[3], block, kind->size, &error) &&
       WriteArraySource(argv[4], kind->symbol, kind->size_name, block, kind->size, &error);
  if (!ok) {
    fprintf(stderr, "blockgen: %s\n", error.message);
    return 1;
  }
  return 0;
}
