// The gateway's running state: the anchor the host started it with, the
// hubs being served and the file directory, with the look-ups on them.
//
// Guarding the hub list. gHubList is a LinkedList with its own lock (make
// it with WSQL_NewHubList, or let WSQL_AppendHub make it): appends,
// removals and iterator steps each take that lock, and a removal while any
// iterator is alive only marks the element, which is unlinked when the last
// iterator ends. So request threads (searchHubList), administrative
// requests (appends), the start-up thread (walk, join, remove) and the stop
// thread (walk) can use the list together.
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
// The hubs served (WSQL_Hub*), or null before start-up.
extern LinkedList* gHubList;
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
// Appends hub to gHubList, making the list first when there is none.
// Returns 0, or 2 when memory is short.
int WSQL_AppendHub(WSQL_Hub* hub);

// searchHubList, with the hub pinned until WSQL_ReleaseHub.
WSQL_Hub* WSQL_AcquireHub(const char* alias);
void WSQL_ReleaseHub(WSQL_Hub* hub);

// For a hub already removed from gHubList: keeps it alive until
// WSQL_DestroyRetiredHubs.
void WSQL_RetireHub(WSQL_Hub* hub);
// Destroys every retired hub that is not pinned (pinned ones go with their
// last release). Returns the number destroyed now.
int WSQL_DestroyRetiredHubs();
