// The one-time set-up of the sub-request methods that the gateway's
// start-up runs each time it starts (the export's snapshot header file).
// The sub-request module stands beside start-up, not beneath it, so it
// installs its set-up here when it is loaded, as it installs its request
// runner; start-up runs whatever is installed.
#pragma once

// 0 on success, else a status; a failure is the set-up's to trace.
typedef int (*WSQL_SubRequestStartup)();

void WSQL_SetSubRequestStartup(WSQL_SubRequestStartup startup);
// Runs the installed set-up: its result, or 0 when none is installed.
int WSQL_RunSubRequestStartup();
