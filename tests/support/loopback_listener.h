// A listening TCP socket on a free loopback port, for the small servers
// that tests stand up in place of a peer (an HTTP or SMTP server).
#pragma once

namespace xsp_test {

// Returns the listening socket (close-on-exec) and sets *port, or returns
// -1 (nothing left open) when no socket can be made.
int ListenOnLoopback(int backlog, unsigned* port);

}  // namespace xsp_test
