// RunViewer: opening, key loop and closing. All movement is paced by the frame waits of the
// scrolling unit and of SetSplitLineSynced; only the two status-row slides use DelayMs.

#include "viewer/controller.h"

#include <cstring>

#include "pc/pc.h"
#include "viewer/data/blocks.h"
#include "viewer/display/display.h"
#include "viewer/display/scroll.h"
#include "viewer/document.h"
#include "viewer/keyboard.h"
#include "viewer/meter.h"
#include "viewer/music_player.h"
#include "viewer/palette.h"

namespace viewer {

ControllerState Controller;

void ResetController() {
  Controller = ControllerState{};
}

namespace {

constexpr uint16_t OpeningFadeMs = 20;
constexpr uint16_t ClosingFadeMs = 40;
constexpr uint16_t SlideStepMs = 50;
constexpr int SlideSteps = 17;
constexpr uint16_t StatusRowHidden = 400;  // split line that leaves the status row below the screen
constexpr uint8_t ColourTextMode = 3;
constexpr uint16_t BlankPageStart = 4096;
constexpr uint16_t BounceTop = 400;
constexpr uint16_t BounceDone = 800;
constexpr uint16_t BounceSettle = 380;
constexpr int16_t BounceRebound = 10;
constexpr uint8_t PromptColour = 7;
constexpr int PromptColumn = 1, PromptRow = 9;

void SetAttribute(int cell, uint8_t attribute) {
  pc::TextMemory()[2 * cell + 1] = attribute;
}

void SetScrollStep(uint8_t step, uint16_t steps) {
  ScrollState.Step = step;
  ScrollState.Steps = steps;
}

// Only a press (below 128) counts, and only when the port gave something other than 255.
uint8_t ReadKey() {
  uint8_t key = NoKey;
  if (ReadScanCode() != NoKey) {
    if (ReadScanCode() < 128) key = ReadScanCode();
  }
  return key;
}

void RowUpFast() {
  SetScrollStep(8, 1);
  ScrollRowUp();
  --Controller.Position;
}

void RowDownFast() {
  SetScrollStep(8, 1);
  ScrollRowDown();
  ++Controller.Position;
}

void Bounce() {
  ControllerState& c = Controller;
  while (c.Height < BounceDone) {
    SetSplitLineSynced(static_cast<uint16_t>(BounceTop - c.Height));
    c.Height = static_cast<uint16_t>(c.Height + c.Speed);
    c.Speed = static_cast<int16_t>(c.Speed + 1);
    if (c.Height > BounceTop) {
      c.Speed = static_cast<int16_t>(BounceRebound - c.Speed);
      c.Height = BounceTop;
    }
    if (c.Height > BounceSettle && c.Speed == 0) c.Height = BounceDone;
  }
}

}  // namespace

void OpenViewer(int16_t last_row) {
  Controller.Limit = static_cast<int16_t>(last_row - (ViewRows - 1));
  SetScrollStep(4, 3);
  ScrollState.Start = RowCells;
  ApplyStart();
  FadeIn(OpeningFadeMs);
  RetintBlue();
  ResetKeyboard();
  for (int i = 1; i <= SlideSteps; ++i) {
    ScrollState.Split = static_cast<uint16_t>(StatusRowHidden - i);
    ApplySplit();
    pc::DelayMs(SlideStepMs);
  }
  Controller.Position = 0;
}

bool KeyPass() {
  ControllerState& c = Controller;
  DrawLevelMeter();
  WaitBlank();
  c.key = ReadKey();
  if (c.key == KeyEsc) return false;

  const bool up_key = c.key == KeyHome || c.key == KeyUp || c.key == KeyPgUp;
  const bool down_key = c.key == KeyEnd || c.key == KeyDown || c.key == KeyPgDn;
  SetAttribute(UpMarkCell, up_key && c.Position > 0 ? MarkLit : MarkUnlit);
  SetAttribute(DownMarkCell, down_key && c.Limit > c.Position ? MarkLit : MarkUnlit);

  switch (c.key) {
    case KeyPgUp:
      for (c.page = 0; c.page < ViewRows && c.Position > 0; ++c.page) {
        RowUpFast();
        DrawLevelMeter();
      }
      break;
    case KeyPgDn:
      for (c.page = 0; c.page < ViewRows && c.Limit > c.Position; ++c.page) {
        RowDownFast();
        DrawLevelMeter();
      }
      break;
    case KeyHome:
      while (c.Position > 0) {
        RowUpFast();
        DrawLevelMeter();
      }
      break;
    case KeyEnd:
      while (c.Limit > c.Position) {
        RowDownFast();
        DrawLevelMeter();
      }
      break;
    case KeyDown:
      if (c.Limit > c.Position) {
        WaitBlank();
        SetScrollStep(4, 3);
        ScrollRowDown();
        ++c.Position;
      }
      break;
    case KeyUp:
      if (c.Position > 0) {
        WaitBlank();
        SetScrollStep(4, 3);
        ScrollRowUp();
        --c.Position;
      }
      break;
    default:
      break;
  }
  FlushKeyboard();
  return true;
}

void CloseViewer() {
  ControllerState& c = Controller;
  for (int i = 0; i < ExitLabelCells; ++i) SetAttribute(ExitLabelFirstCell + i, MarkLit);
  MusicFadeOut();
  ResetKeyboard();
  for (uint16_t s = StatusRowHidden - (SlideSteps - 1); s <= StatusRowHidden; ++s) {
    ScrollState.Split = s;
    ApplySplit();
    pc::DelayMs(SlideStepMs);
  }
  FadeOut(ClosingFadeMs);
  MusicStop();
  pc::ClearPage();
  c.Height = 0;
  c.Speed = 1;
  pc::SetTextMode(ColourTextMode);
  HideCursor();
  SetDisplayStart(BlankPageStart);
  SetSplitLineSynced(StatusRowHidden);
  std::memcpy(pc::TextMemory(), ClosingScreen, ClosingScreenSize);
  Bounce();
  FlushKeyboard();
  pc::SetTextColour(PromptColour);
  pc::PlaceCursor(PromptColumn, PromptRow);
  RestoreCursor();
  ResetDisplay();
}

void RunViewer(int16_t last_row) {
  OpenViewer(last_row);
  while (KeyPass()) {
  }
  CloseViewer();
}

}  // namespace viewer
