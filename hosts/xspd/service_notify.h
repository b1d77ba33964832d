// Tells a service manager how xspd is doing, by its notify protocol: one
// datagram ("READY=1", "STOPPING=1") to the unix socket that NOTIFY_SOCKET
// names, a path or "@name" for an abstract socket. Without the variable
// nothing is sent.
#pragma once

namespace xspd {

// Reads NOTIFY_SOCKET once and removes it from the environment, so that
// the programs xspd runs (the hub tool) do not speak for it. Call before
// any thread starts.
void TakeNotifySocket();

// Sends state; false when a socket is named and the datagram could not be
// sent (the caller says so; the server goes on).
bool NotifyServiceManager(const char* state);

}  // namespace xspd
