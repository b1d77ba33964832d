// Weak stand-ins for the hub caches, so that the entry tests link while the
// caches are not built into this tree; the real caches replace them.
#include "hub/hub.h"

__attribute__((weak)) Node* WSQL_Hub::lookupCachedNode(const char*) { return nullptr; }
__attribute__((weak)) int WSQL_Hub::refreshCachedNodeStatus(const char*) { return 0; }
__attribute__((weak)) LinkedList* WSQL_Hub::getCachedTempsForSit(const char*) { return nullptr; }
