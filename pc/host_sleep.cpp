// The board's wait on the host: the thread sleeps.
#include "pc/host_sleep.h"

#include <chrono>
#include <thread>

namespace pc {

void HostSleep(Ns duration) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(duration));
}

}  // namespace pc
