// The gateway's running state: the anchor the host started it with, the
// hubs being served and the file directory, with the look-ups on them.
//
// Guarding the hub list. One lock, the registry lock inside
// hub_registry.cc, guards the gHubList pointer: it is written only by
// WSQL_PublishHubList, WSQL_AppendHub and WSQL_TakeHubList and read only by
// WSQL_HubList, each under that lock, so no code reads the variable bare.
// The list is made once per process and is never replaced while the
// gateway runs (a stop leaves it empty). Its entries are guarded by the
// list's own lock: appends, removals and iterator steps each take it, and
// a removal while any iterator is alive only marks the element, which is
// unlinked when the last iterator ends. So request threads
// (searchHubList), administrative requests (appends), the start-up thread
// (walk, join, remove) and the stop thread (walk) can use the list
// together. Lock order: the registry lock before the list's lock, never
// the other way.
//
// gHubRegistryMutex (declared in hub.h) is that registry lock.
//
// A hub removed from the list may still be in use by a request thread
// that found it earlier (requests choose hubs by alias, not only the hub
// whose server they arrived on). So a removed hub is not deleted at once:
// the start-up thread hands it to WSQL_RetireHub, and after it has joined
// every hub thread (every HTTP server deleted, every request finished)
// calls WSQL_DestroyRetiredHubs. Code that keeps a hub beyond its own
// request may pin it with WSQL_AcquireHub / WSQL_ReleaseHub; a retired hub
// still pinned is destroyed by its last release.
#pragma once

#include "foundation/linked_list.h"
#include "hub/anchor.h"
#include "hub/hub.h"

// The anchor of the running gateway; null before start-up. Written once
// before any service thread starts.
extern WSQL_Anchor* gAnchor;
// The hubs served (WSQL_Hub*), or null before start-up. Guarded by the
// registry lock: read it with WSQL_HubList().
extern LinkedList* gHubList GUARDED_BY(gHubRegistryMutex);
// The file directory; null until WSQL_SetFileDirectory.
extern const char* WSQL_FileDirectory;

extern "C" {
// The first hub on gHubList whose alias equals alias without regard to
// case, or null (also with no list or a null alias).
WSQL_Hub* searchHubList(char* alias);
}

// The file directory: the text set at start-up, else XSP_DIRECTORY
// (default "HTML").
const char* WSQL_GetFileDirectory();
// Keeps a copy of directory as the file directory (start-up, tests).
void WSQL_SetFileDirectory(const char* directory);

// A list fit for gHubList: own lock, no destroy callback.
LinkedList* WSQL_NewHubList();
// The hub list, or null before start-up; read under the registry lock.
LinkedList* WSQL_HubList() EXCLUDES(gHubRegistryMutex);
// Makes the hubs of a list built at start-up the hubs served, in their
// order: hubs becomes gHubList, or, when a list already exists (an earlier
// run of the gateway in this process), its hubs are moved to that list's
// end and hubs is deleted. Returns 0, or 2 when the list has no room for
// some of them (those are deleted).
int WSQL_PublishHubList(LinkedList* hubs) EXCLUDES(gHubRegistryMutex);
// Takes the list away (gHubList becomes null) and returns it; for tests
// that need a fresh registry.
LinkedList* WSQL_TakeHubList() EXCLUDES(gHubRegistryMutex);
// Appends hub to gHubList, making the list first when there is none.
// Returns 0, or 2 when memory is short.
int WSQL_AppendHub(WSQL_Hub* hub) EXCLUDES(gHubRegistryMutex);

// searchHubList, with the hub pinned until WSQL_ReleaseHub.
WSQL_Hub* WSQL_AcquireHub(const char* alias) EXCLUDES(gHubRegistryMutex);
void WSQL_ReleaseHub(WSQL_Hub* hub) EXCLUDES(gHubRegistryMutex);

// For a hub already removed from gHubList: keeps it alive until
// WSQL_DestroyRetiredHubs.
void WSQL_RetireHub(WSQL_Hub* hub) EXCLUDES(gHubRegistryMutex);
// Destroys every retired hub that is not pinned (pinned ones go with their
// last release). Returns the number destroyed now.
int WSQL_DestroyRetiredHubs() EXCLUDES(gHubRegistryMutex);
