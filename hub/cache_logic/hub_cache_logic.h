// The logic of a hub's caches (hub_caches.cc): it fills and refreshes the
// node, situation and template caches of hub/caches/ by requests of the
// request engine, so it sits above the engine, which reads the caches
// through the operations installed here (WSQL_HubCacheOperations, hub.h).
#pragma once

#include <ctime>

class WSQL_Hub;

// Installs the cache operations for every hub. Called by the gateway's
// start code before it serves, and by tests that run requests on a hub;
// calling it again changes nothing.
void WSQL_InstallHubCacheLogic();

// What a hub's caches hold now, for the gateway's metrics.
struct WSQL_HubCacheFigures {
  int nodes = 0;       // nodes and node lists cached
  int situations = 0;  // situations cached
  int templates = 0;   // templates cached
  // When the least recently refreshed node list had its online status
  // refreshed; 0 when none has been.
  time_t oldestStatusRefresh = 0;
};
// Reads them under the hub's cache lock.
WSQL_HubCacheFigures WSQL_GetHubCacheFigures(WSQL_Hub* hub);
