// The logic of a hub's caches (hub_caches.cc): it fills and refreshes the
// node, situation and template caches of hub/caches/ by requests of the
// request engine, so it sits above the engine, which reads the caches
// through the operations installed here (WSQL_HubCacheOperations, hub.h).
#pragma once

// Installs the cache operations for every hub. Called by the gateway's
// start code before it serves, and by tests that run requests on a hub;
// calling it again changes nothing.
void WSQL_InstallHubCacheLogic();
