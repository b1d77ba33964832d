/*
 * Keeps the process-wide list of hubs and settles when a hub taken out of service is destroyed. A
 * user takes a hold with WSQL_AcquireHub and gives it back with WSQL_ReleaseHub. A retired hub is
 * deleted by WSQL_DestroyRetiredHubs or, while holds remain, by the last release. Holds and
 * retirement marks change under the registry lock, so these decisions cannot overlap.
 */
#include "hub/hub_registry.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <new>
#include <vector>

#include "foundation/string_util.h"
#include "platform/osl.h"
#include "platform/setting_defaults.h"
#include "platform/status.h"
#include "platform/trace.h"

WSQL_Anchor* gAnchor = nullptr;
xsp::Mutex gHubRegistryMutex;
LinkedList* gHubList = nullptr;
const char* WSQL_FileDirectory = nullptr;

namespace {

// The registry lock, gHubRegistryMutex, guards the gHubList pointer, the
// pins and the retired hubs. Never held while a hub is destroyed; taken
// before the list's own lock where both are held (WSQL_AcquireHub,
// WSQL_PublishHubList).
std::vector<WSQL_Hub*>& retiredHubs() REQUIRES(gHubRegistryMutex) {
  static std::vector<WSQL_Hub*> hubs;
  return hubs;
}

// Returns the first hub whose alias matches under WSQL_CaseCompare; a null list or alias finds
// nothing.
WSQL_Hub* findHub(LinkedList* list, const char* alias, bool trace) {
  TRC_FUNC();
  if (!list || !alias) return nullptr;
  LinkedListIter it(list);
  while (void* v = it.Next()) {
    WSQL_Hub* hub = static_cast<WSQL_Hub*>(v);
    if (trace) TRC_PRINTF(TRC_FLOW, "Search alias: \"%s\"", hub->getAliasName());
    if (WSQL_CaseCompare(hub->getAliasName(), alias) == 0) return hub;
  }
  return nullptr;
}

}  // namespace

extern "C" WSQL_Hub* searchHubList(char* alias) { return findHub(WSQL_HubList(), alias, true); }

const char* WSQL_GetFileDirectory() {
  const char* d = WSQL_FileDirectory;
  return d ? d : OSL1_GetEnv("XSP_DIRECTORY", xsp_defaults::kFileDirectory);
}

void WSQL_SetFileDirectory(const char* directory) {
  // Earlier copies stay: a reader may still hold the old text.
  static xsp::Mutex m;
  static std::deque<std::string> copies;  // under m
  xsp::MutexLock g(&m);
  if (!directory) {
    WSQL_FileDirectory = nullptr;
    return;
  }
  // Adding at the end of a deque does not move its elements, so pointers to earlier texts stay
  // valid.
  copies.emplace_back(directory);
  WSQL_FileDirectory = copies.back().c_str();
}

LinkedList* WSQL_NewHubList() { return new (std::nothrow) LinkedList(nullptr); }

LinkedList* WSQL_HubList() {
  xsp::MutexLock g(&gHubRegistryMutex);
  return gHubList;
}

int WSQL_PublishHubList(LinkedList* hubs) {
  if (!hubs) return 0;
  xsp::MutexLock g(&gHubRegistryMutex);
  // The first list is adopted whole; a later one is emptied into it and deleted. Either way the
  // caller gives up the list.
  if (!gHubList) {
    gHubList = hubs;
    return 0;
  }
  int rc = 0;
  // A hub the list has no room for was never served: it goes at once.
  while (void* hub = hubs->RemoveFirst())
    if (gHubList->AppendEntry(hub) != kStatusOk) {
      delete static_cast<WSQL_Hub*>(hub);
      rc = kStatusNoListRoom;
    }
  delete hubs;
  return rc;
}

// Ownership passes to the caller, and look-ups find no hub until a list is published or a hub
// appended.
LinkedList* WSQL_TakeHubList() {
  xsp::MutexLock g(&gHubRegistryMutex);
  LinkedList* list = gHubList;
  gHubList = nullptr;
  return list;
}

int WSQL_AppendHub(WSQL_Hub* hub) {
  LinkedList* list;
  {
    xsp::MutexLock g(&gHubRegistryMutex);
    if (!gHubList) gHubList = WSQL_NewHubList();
    list = gHubList;
  }
  if (!list) return kStatusNoListRoom;
  return list->AppendEntry(hub) == kStatusOk ? kStatusOk : kStatusNoListRoom;
}

// Search and hold share one lock, so WSQL_DestroyRetiredHubs cannot see zero holds in between.
WSQL_Hub* WSQL_AcquireHub(const char* alias) {
  xsp::MutexLock g(&gHubRegistryMutex);
  WSQL_Hub* hub = findHub(gHubList, alias, false);
  if (hub) hub->holds.fetch_add(1);
  return hub;
}

void WSQL_ReleaseHub(WSQL_Hub* hub) {
  if (!hub) return;
  bool destroy = false;
  {
    xsp::MutexLock g(&gHubRegistryMutex);
    // fetch_sub returns the count before the decrement, so 1 means this was the last hold.
    if (hub->holds.fetch_sub(1) == 1 && hub->destroyWhenReleased) destroy = true;
  }
  if (destroy) delete hub;
}

// Only queues the hub and does not take it off gHubList. The flag prevents a second entry, which
// would lead to a second delete.
void WSQL_RetireHub(WSQL_Hub* hub) {
  if (!hub) return;
  xsp::MutexLock g(&gHubRegistryMutex);
  if (hub->retired) return;
  hub->retired = true;
  retiredHubs().push_back(hub);
}

int WSQL_DestroyRetiredHubs() {
  std::vector<WSQL_Hub*> now;
  {
    xsp::MutexLock g(&gHubRegistryMutex);
    for (WSQL_Hub* hub : retiredHubs()) {
      if (hub->holds.load() == 0)
        now.push_back(hub);
      else
        hub->destroyWhenReleased = true;
    }
    // Hubs still held leave this list too, so their last release alone deletes them. Of three
    // retired hubs with one held, two are deleted here and the result is 2.
    retiredHubs().clear();
  }
  for (WSQL_Hub* hub : now) delete hub;
  return (int)now.size();
}
