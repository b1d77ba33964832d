// The gateway's start and stop entries, and the hub list file they read and
// the administrative requests edit.
//
// A host runs xspstart on a thread of its own (it returns only after the
// gateway has stopped) and xspstop on another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/linked_list.h"
#include "hub/anchor.h"
#include "platform/status.h"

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
// Why the last start-up refused to serve: what is wrong and where (an
// empty catalog, a hub list file that cannot be served, a hub without a
// database), or "" when it did not refuse. Set before xspstart returns.
const char* WSQL_GatewayStartError(void);

LinkedList* WSQL_build_hub_list(void* anchor);
LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file);
// mode "read" opens for reading, anything else for writing; a null
// directory means the file directory.
FILE* WSQL_open_file(const char* name, const char* directory, const char* mode);
// 0; WSQL_ADDHUB_BAD_VALUE for a value the file, the hub store or the HTTP
// layer cannot take (see hub_list_check.h), WSQL_ADDHUB_DUPLICATE for an
// alias or service name a hub served or listed already has (nothing is
// started or written then, and the reason is traced); kStatusNoMemory when
// the hub's thread cannot start; kStatusIoError when the file cannot be
// written out, kStatusFailed when a rename fails (the old file stays).
int WSQL_Add_New_Hub(const char* rvnName, const char* serviceName, const char* aliasName, const char* suffix);
// list: "#N#M..." 1-based positions in the file, ascending. 0; kStatusFailed
// when the file cannot be opened or it cannot be replaced, kStatusIoError
// when the new file cannot be written out or synced; the old file stays
// under its name whenever the answer is not 0.
int WSQL_Remove_Hubs(const char* list);
// Makes backup a second name of file, then renames temp onto file: 0;
// kStatusFailed when either step fails (the system's error in the trace),
// with file unchanged.
int WSQL_Backup_and_Save(const char* file, const char* backup, const char* temp);
}

enum { WSQL_ADDHUB_BAD_VALUE = kStatusBadParameter, WSQL_ADDHUB_DUPLICATE = kStatusDuplicate };

// WSQL_Add_New_Hub with the reason of a refusal in words an operator can
// act on (why may be null). Without a hub list file, the file is created:
// an ENTERPRISE root holding the hubs served now (other than the local hub,
// which start-up adds by itself), then the new hub, so that a restart
// serves what runs now.
int WSQL_AddNewHub(const char* rvnName, const char* serviceName, const char* aliasName, const char* suffix,
                   std::string* why);

// Most hubs the gateway serves, and most the hub list file may list:
// XSP_MAX_HUBS, 1 to 4096, default 64. A hub is added only while both
// counts are below it.
int WSQL_MaxHubs();

// One hub of the hub list file, numbered as WSQL_Remove_Hubs counts.
struct WSQL_ListedHub {
  int position = 0;
  std::string rvnName;  // as written, with a "[suffix]" when it has one
  std::string serviceName;
  std::string alias;
};

// What the hub list file holds now. version changes with every edit (the
// file's inode, which each rewrite replaces, and its modification time), so
// that a removal by positions can tell it was chosen from an older list.
struct WSQL_HubFileListing {
  bool exists = false;
  std::string version;       // "" without a file
  int64_t modifiedSeconds = 0;
  std::vector<WSQL_ListedHub> hubs;
};
WSQL_HubFileListing WSQL_ListHubFile();

// WSQL_Remove_Hubs for positions chosen from the listing of version: when
// the file is at another version now, nothing is written, *changed is set
// and the answer is kStatusFailed.
int WSQL_RemoveListedHubs(const char* list, const std::string& version, bool* changed);

// The hubs start-up serves: those of the hub list file (the local hub
// first in "START" mode), else the fallback hub outside "START" mode.
// A hub list file that cannot be read or served as written gives null and
// the reason, naming the file, in error ("" otherwise).
LinkedList* WSQL_BuildHubList(WSQL_Anchor* anchor, std::string* error);
// The hub list file's path: the file directory and XSP_HUB_FILE.
std::string WSQL_HubListFilePath();
