// Who may use the hub administration page: a client with a session opened
// by a login at this hub. Changing the hub list needs more: the session's
// anti-forgery token among the form's items, a request from the gateway's
// own pages, and, on a hub that validates users, update rights of the
// session's user there; on a hub that does not, a client on this machine
// (the hub itself vouches for nobody then).
#pragma once

#include <string>

#include "http/admin/admin_sessions.h"

class WSQL_HttpServer;
class WSQL_Hub;

enum class WSQL_AdminRefusal {
  None,
  NoSession,      // no live session of this hub in the request's cookie
  CrossSite,      // sent from another site's page
  BadToken,       // the form's token is missing or not the session's
  NoUpdateRight,  // the session's user has no update rights at the hub
  NotLoopback,    // a hub that validates nobody, and a client elsewhere
  HubUnknown,     // the hub's validation mode could not be had
};

struct WSQL_AdminAccess {
  bool haveSession = false;
  WSQL_AdminSession session;
  // The session may add and remove hubs (whatever the request carries).
  bool mayChange = false;
  WSQL_AdminRefusal changeRefusal = WSQL_AdminRefusal::None;  // why not
  WSQL_AdminRefusal refusal = WSQL_AdminRefusal::None;
  std::string why;  // the refusal in words for the page
};

// The request's session at this hub, and whether it may change the hub
// list; with changing set, also whether this request may (origin, token).
WSQL_AdminAccess WSQL_CheckAdminAccess(WSQL_HttpServer* server, WSQL_Hub* hub, bool changing);
// Whether the session's user may change the hub list from this client.
bool WSQL_SessionMayChange(WSQL_HttpServer* server, WSQL_Hub* hub, const WSQL_AdminSession& session,
                           WSQL_AdminRefusal* refusal);
// The refusal in words for the page.
const char* WSQL_AdminRefusalText(WSQL_AdminRefusal refusal);
// True for an address of this machine (127.0.0.0/8, ::1, and 127/8 mapped
// into IPv6).
bool WSQL_IsLoopbackClient(const char* address);
// A user id as the trace and the pages may show it: printable characters
// only, at most 64 of them.
std::string WSQL_ShownUser(const std::string& user);
// The value of the first query item named name, any case; null when none.
const char* WSQL_AdminItem(WSQL_HttpServer* server, const char* name);
