// What a hub list must hold to be served, checked at start-up and by the
// hub list editors: names the HTTP layer can route and the hub store can
// hold, one hub per service name and per alias, and a hub database behind
// every hub.
#pragma once

#include <string>

#include "foundation/linked_list.h"
#include "hub/anchor.h"

class WSQL_Hub;

namespace xsp_hublist {

// Letters, digits, "_" and "-", not starting with "_" (paths under "/_"
// belong to the gateway itself). "" is a service name too: it is served
// under "/" and reached by every path that names no other service.
bool ValidServiceName(const char* name);

// A name the hub store can keep a database under: letters, digits and
// "_-.:@#$", not starting with ".", 1 to 64 characters.
bool ValidHubName(const char* name);

// A value the hub list file can carry on one line as element text: 1 to
// 255 characters, no control characters (CR, LF, ...) and no "<" or ">".
// "&" and quotes are allowed; the writer escapes them.
bool ValidListValue(const char* value);

// How messages name a hub: alias "A" (RVN_Name R), "the local hub" first
// when it is the hub the host described.
std::string DescribeHub(const WSQL_Hub* hub, bool local);

// The local hub of a start-up list, or null: in "START" mode, unless the
// hub list file named a hub "soap", it is the first of the list.
const WSQL_Hub* LocalHubOf(const WSQL_Anchor* anchor, LinkedList* hubs);

// "" when start-up may serve hubs, else what is wrong and where: a
// service name that cannot be routed, two hubs claiming one service name
// (both named, and the service), a hub whose database the hub store does
// not have. listFile names the hub list file for the messages.
std::string CheckStartHubs(const WSQL_Anchor* anchor, LinkedList* hubs, const std::string& listFile);

}  // namespace xsp_hublist
