// The viewer's polling loops, each with its own key, passed with every read it makes: the
// machine tells a busy wait by one loop reading the same answer again and again, so no two
// loops may share a key, however the compiler lays the code out.
#pragma once

#include "pc/pc.h"

namespace viewer {

enum PollSite : pc::ReadSite {
  BlankWaitForBlank = 1,    // WaitBlank: until a blanking
  BlankWaitForNoRetrace,    // WaitBlank: until no vertical retrace
  RetraceWaitForNoRetrace,  // WaitRetraceStart: until the retrace under way is over
  RetraceWaitForRetrace,    // WaitRetraceStart: until the next one begins
  ResumeWaitForRetrace,     // WaitDisplayResume: until a retrace
  ResumeWaitForDisplay,     // WaitDisplayResume: until the picture shows again
  DacWriteWaitForRetrace,   // WriteDacDirect: before each half of the palette
  ScanCodeRead,             // ReadScanCode
};

}  // namespace viewer
