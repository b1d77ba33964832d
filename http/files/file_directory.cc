/*
 * Forwards to the hub registry and the hub; a null hub has an empty service name.
 */
#include "http/files/file_directory.h"

#include "hub/hub_registry.h"

const char* WSQL_FileServerDirectory() { return WSQL_GetFileDirectory(); }

const char* WSQL_FileServerServiceName(WSQL_Hub* hub) { return hub ? hub->getServiceName() : ""; }
