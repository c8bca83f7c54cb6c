// How the board waits on the host for its clock to come due: a sleep of the thread, or, in a
// browser, a return to the page's event loop for that long (host_sleep_browser.cpp).
#pragma once

#include "pc/clock.h"

namespace pc {

void HostSleep(Ns duration);

}  // namespace pc
