// The one right a service may hand doorhost: CAP_NET_BIND_SERVICE, for the listeners on the ports
// callers expect (telnet 23). Only the server keeps it; every process that serves or reads what
// callers send (nodes, the web process once it listens, the InterBBS watch) lets it go.
#pragma once

namespace capabilities {

// Clears every capability of this process (ambient, inheritable, permitted, effective), so
// that neither it nor what it runs can take one up again. Does nothing when there are none,
// and nothing for root, whose files are its own by its user alone.
void drop_all();

}  // namespace capabilities
