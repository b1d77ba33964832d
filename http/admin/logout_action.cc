// The logout action: ends the request's session at the gateway and clears
// its cookie. Like the changes of the hub list it needs the session's form
// token and a request from the gateway's own pages, so that another site's
// page cannot end a visitor's session; it needs no rights at the hub.
#include <string>

#include "http/adapter/http_server.h"
#include "http/admin/admin_access.h"
#include "http/admin/admin_page.h"
#include "http/admin/admin_sessions.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/origin_check.h"

extern "C" int WSQL_Logout(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  WSQL_AdminAccess access = WSQL_CheckAdminAccess(server, hub, false);
  WSQL_AdminAnswer answer;
  answer.access = &access;
  if (!access.haveSession) {
    answer.notice = "There is no session to end: you are not logged in at this hub.";
    answer.noticeIsError = true;
    answer.status = HSV1_STC_UNAUTHORIZED;
    WSQL_AnswerAdminRequest(server, hub, answer);
    return kHttpUnauthorized;
  }
  const char* token = WSQL_AdminItem(server, "token");
  WSQL_AdminRefusal refusal = WSQL_AdminRefusal::None;
  if (!WSQL_OriginMayChangeData(server))
    refusal = WSQL_AdminRefusal::CrossSite;
  else if (!token || !WSQL_SameSecret(token, access.session.token))
    refusal = WSQL_AdminRefusal::BadToken;
  if (refusal != WSQL_AdminRefusal::None) {
    TRC_PRINTF(TRC_ERROR, "Logout refused for %s: %s", server->getRequestClient(), WSQL_AdminRefusalText(refusal));
    answer.notice = WSQL_AdminRefusalText(refusal);
    answer.noticeIsError = true;
    answer.status = HSV1_STC_FORBIDDEN;
    WSQL_AnswerAdminRequest(server, hub, answer);
    return kHttpForbidden;
  }
  WSQL_GetAdminSessions().close(access.session.id);
  TRC_PRINTF(TRC_FLOW, "User '%s' logged out from %s", WSQL_ShownUser(access.session.user).c_str(),
             server->getRequestClient());
  WSQL_AdminAccess ended;
  answer.access = &ended;
  answer.notice = "Logged out.";
  answer.setCookie = WSQL_ExpiredSessionCookie();
  WSQL_AnswerAdminRequest(server, hub, answer);
  return kStatusOk;
}
