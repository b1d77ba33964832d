// State shared by the gateway's start, stop and service threads.
#pragma once

#include "hub/hub.h"
#include "platform/mutex.h"

// Held while hubs are destroyed at the end of start-up, while the stop
// thread walks the hubs to delete their servers, so the walk never meets a
// destroyed hub, and while a hub added at run time joins the list and gets
// its thread, so the walk never misses it. Taken before the registry lock.
extern xsp::Mutex gHubLifecycleMutex ACQUIRED_BEFORE(gHubRegistryMutex);

// A run of the gateway in this process begins with no stop under way:
// startServer clears the stopping flag, and so may a test that drives the
// hub list editors without a start-up.
void WSQL_ClearGatewayStop();
