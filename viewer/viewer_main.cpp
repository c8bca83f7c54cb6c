// The viewer program's main, run on the emulated PC once its console services are ready.

#include "viewer/viewer_main.h"

#include "viewer/controller.h"
#include "viewer/display/scroll.h"
#include "viewer/entry.h"

int ViewerMain() {
  viewer::InitScrollState();
  viewer::StartViewer();
  const int16_t last_row = viewer::CopyDocument();
  viewer::RunViewer(last_row);
  return 0;
}
