// Where the SQL client finds the hub store, and how long it waits for a
// busy hub database: from the environment unless the host has set them.
//
// Both are read on every log-on and every statement, by every service
// thread, so neither takes a lock there: the store is read from the
// environment once (and again when the host returns to it) and each thread
// keeps a copy that it takes again only after a change.
#pragma once

#include <string>

namespace dsc {

// The hub store's directory: the host's choice, else XSP_HUB_STORE, else
// "hubs" beside the gateway's file directory (XSP_DIRECTORY). The
// environment is read at the first call and after DSC1_SetHubStore(null).
// The text is the calling thread's copy, good until its next call.
const std::string& StoreDirectory();
// How long a statement waits for a locked hub database (XSP_HUB_BUSY_MS).
int BusyMs();

}  // namespace dsc
