// StartViewer and CopyDocument: the user's screen fades out, text mode 3 comes up hidden behind
// a black palette with the viewer's font and music, and the status row and document are put in.

#include "viewer/entry.h"

#include <cstring>

#include "pc/pc.h"
#include "viewer/data/blocks.h"
#include "viewer/display/display.h"
#include "viewer/document.h"
#include "viewer/font.h"
#include "viewer/music_player.h"
#include "viewer/palette.h"

namespace viewer {

int16_t LastRow = 0;

namespace {
constexpr uint16_t StartFadeMs = 10;
constexpr uint8_t ColourTextMode = 3;
}  // namespace

void StartViewer() {
  CapturePalette();
  FadeOut(StartFadeMs);
  pc::SetTextMode(ColourTextMode);
  HideCursor();
  FadeOut(0);  // the mode set brought the standard palette back; black it out again
  InstallViewerFont(ViewerFont);
  MusicStart(MusicModule);
  WaitBlank();
  std::memcpy(pc::TextMemory(), StatusRow, StatusRowSize);
}

int16_t CopyDocument() {
  LastRow = CopyDocumentCells(Document, DocumentSize);
  return LastRow;
}

}  // namespace viewer
