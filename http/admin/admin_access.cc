/*
 * Decides whether a request may use the hub administration page and whether it may change the hub
 * list. WSQL_CheckAdminAccess finds the session from the cookie, asks WSQL_SessionMayChange about
 * the rights and, for a changing request, also tests origin and token. The outcome is one refusal
 * value, which is turned into words for the page and the trace.
 */
#include "http/admin/admin_access.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "hub/hub.h"
#include "platform/trace.h"
#include "request/origin_check.h"
#include "request/request_runner.h"

bool WSQL_IsLoopbackClient(const char* address) {
  if (!address) return false;
  in_addr v4;
  if (inet_pton(AF_INET, address, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, address, &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string WSQL_ShownUser(const std::string& user) {
  std::string shown;
  // The limit counts bytes, not characters. The cast is needed because isprint is undefined for
  // negative values, which bytes above 0x7F are where char is signed.
  for (char c : user.substr(0, 64)) shown += std::isprint((unsigned char)c) ? c : '?';
  return shown;
}

// An item without a value gives "", so null means only that the name is absent. The result may be
// a literal or the server's own text, so the caller must not free it.
const char* WSQL_AdminItem(WSQL_HttpServer* server, const char* name) {
  server->parseQueryString();
  WSQL_QueryItem* items = server->getQueryItems();
  for (int i = 0; i < server->getNumQueryItems(); ++i)
    if (items[i].name && WSQL_CaseCompare(items[i].name, name) == 0) return items[i].value ? items[i].value : "";
  return nullptr;
}

bool WSQL_SessionMayChange(WSQL_HttpServer* server, WSQL_Hub* hub, const WSQL_AdminSession& session,
                           WSQL_AdminRefusal* refusal) {
  TRC_FUNC();
  // Comes first so that a hub with an unknown mode is refused and does not fall through to the
  // loopback rule. The refusal is written only when the answer is false.
  if (int rc = WSQL_ResolveHubValidation(hub)) {
    TRC_PRINTF(TRC_ERROR, "The validation mode of hub %s is not known, status %d", hub->getRVNName(), rc);
    *refusal = WSQL_AdminRefusal::HubUnknown;
    return false;
  }
  if (WSQL_HubValidatesUsers(hub)) {
    if (hub->verifyUser(session.user.c_str()) == WSQL_USER_UPDATE) return true;
    *refusal = WSQL_AdminRefusal::NoUpdateRight;
    return false;
  }
  if (WSQL_IsLoopbackClient(server->getRequestClient())) return true;
  *refusal = WSQL_AdminRefusal::NotLoopback;
  return false;
}

const char* WSQL_AdminRefusalText(WSQL_AdminRefusal refusal) {
  switch (refusal) {
    case WSQL_AdminRefusal::None:
      return "";
    case WSQL_AdminRefusal::NoSession:
      return "Log in first: the hubs are administered after a login at this hub.";
    case WSQL_AdminRefusal::CrossSite:
      return "Request refused: it changes the hub list and was sent from another site's page.";
    case WSQL_AdminRefusal::BadToken:
      return "Request refused: it does not carry this session's form token. Use the hub administration page.";
    case WSQL_AdminRefusal::NoUpdateRight:
      return "Update rights at this hub are required to change the hub list.";
    case WSQL_AdminRefusal::NotLoopback:
      return "This hub validates no users: the hub list is changed only from this machine.";
    case WSQL_AdminRefusal::HubUnknown:
      return "Unable to contact RVN server.";
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // when a new refusal has no text.
  return "";
}

WSQL_AdminAccess WSQL_CheckAdminAccess(WSQL_HttpServer* server, WSQL_Hub* hub, bool changing) {
  TRC_FUNC();
  WSQL_AdminAccess access;
  std::string id = WSQL_SessionIdOfCookies(server->getRequestHeader(HSV1_HDR_COOKIE));
  // The session may be filled in even when its hub alias does not match, so callers must look at
  // haveSession before they use it.
  if (!id.empty() && WSQL_GetAdminSessions().find(id, WSQL_SessionNowMs(), &access.session) &&
      WSQL_CaseCompare(access.session.hubAlias.c_str(), hub->getAliasName()) == 0)
    access.haveSession = true;
  if (!access.haveSession) {
    access.refusal = WSQL_AdminRefusal::NoSession;
  } else {
    WSQL_AdminRefusal refusal = WSQL_AdminRefusal::None;
    access.mayChange = WSQL_SessionMayChange(server, hub, access.session, &refusal);
    // Kept even when nothing is being changed: a user without update rights who only views the
    // page gets NoUpdateRight here, while refusal stays None.
    access.changeRefusal = refusal;
    if (changing) {
      const char* token = WSQL_AdminItem(server, "token");
      // The order decides which reason is shown: origin, then token, then rights.
      if (!WSQL_OriginMayChangeData(server))
        access.refusal = WSQL_AdminRefusal::CrossSite;
      else if (!token || !WSQL_SameSecret(token, access.session.token))
        access.refusal = WSQL_AdminRefusal::BadToken;
      else
        access.refusal = refusal;
    }
  }
  access.why = WSQL_AdminRefusalText(access.refusal);
  if (access.refusal != WSQL_AdminRefusal::None)
    TRC_PRINTF(TRC_ERROR, "Hub administration refused for %s: %s", server->getRequestClient(), access.why.c_str());
  return access;
}
