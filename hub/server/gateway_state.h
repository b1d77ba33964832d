// State shared by the gateway's start, stop and service threads.
#pragma once

#include <mutex>

// Held while hubs are destroyed at the end of start-up and while the stop
// thread walks the hubs to delete their servers, so the walk never meets a
// destroyed hub.
std::mutex& WSQL_HubLifecycleMutex();
