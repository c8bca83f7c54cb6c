// Through the kernel's own interface (capset), as the C library offers no call for it.

#include "doorhost/host/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace capabilities {

void drop_all() {
  if (geteuid() == 0) return;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, held) != 0) return;
  bool any = false;
  for (const __user_cap_data_struct& part : held)
    any = any || part.permitted != 0 || part.effective != 0 || part.inheritable != 0;
  if (!any) return;
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  syscall(SYS_capset, &header, none);
}

}  // namespace capabilities
