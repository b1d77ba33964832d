// The gateway's start and stop entries, and the hub list file they read and
// the administrative requests edit.
//
// A host runs xspstart on a thread of its own (it returns only after the
// gateway has stopped) and xspstop on another.
#pragma once

#include <cstdio>

#include "foundation/linked_list.h"
#include "hub/anchor.h"

// What a host supplies in "START" mode: the local hub record, and the test
// of a configuration keyword's value.
struct WSQL_HostServices {
  // Fills the anchor's two lookup outputs. 0 on success.
  int (*lookupLocalHub)(WSQL_Anchor* anchor, void** hostHandle, const void** localHub);
  // 1 when the host's configuration keyword has the value (any case).
  int (*keywordEquals)(const char* keyword, const char* value);
};

extern "C" {
// Set once by the host before xspstart; null services mean "START" mode
// cannot find its local hub (nothing starts).
void WSQL_SetHostServices(const WSQL_HostServices* services);

int xspstart(WSQL_Anchor* anchor);
int xspstop(WSQL_Anchor* anchor);
int startServer(void* anchor);
int stopServer(void* anchor);
// True once a stop has begun: service threads that come up after it
// delete their own server instead of listening.
int WSQL_GatewayStopping(void);

LinkedList* WSQL_build_hub_list(void* anchor);
LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file);
// mode "read" opens for reading, anything else for writing; a null
// directory means the file directory.
FILE* WSQL_open_file(const char* name, const char* directory, const char* mode);
int WSQL_Add_New_Hub(const char* rvnName, const char* serviceName, const char* aliasName, const char* suffix);
// list: "#N#M..." 1-based positions in the file, ascending.
int WSQL_Remove_Hubs(const char* list);
int WSQL_Backup_and_Save(const char* file, const char* backup, const char* temp);
}
