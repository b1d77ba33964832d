// Where the SQL client finds the hub store, and how long it waits for a
// busy hub database: from the environment unless the host has set them.
#pragma once

#include <string>

namespace dsc {

// The hub store's directory: the host's choice, else XSP_HUB_STORE, else
// "hubs" beside the gateway's file directory (XSP_DIRECTORY).
std::string StoreDirectory();
// How long a statement waits for a locked hub database (XSP_HUB_BUSY_MS).
int BusyMs();

}  // namespace dsc
