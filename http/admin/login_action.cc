// The login action: checks a user id and password with the hub, opens a
// session for the gateway's own pages and answers with the page the request
// path names.
#include <cctype>
#include <cstring>
#include <string>

#include "dataserver/sql_request.h"
#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/admin/admin_access.h"
#include "http/admin/admin_page.h"
#include "http/admin/admin_sessions.h"
#include "http/metrics/metrics.h"
#include "hub/hub.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/logon_throttle.h"
#include "request/origin_check.h"

namespace {

// The text does not say which half of the pair was wrong. The browser goes on to login.htm after 2
// seconds.
const char kRefusedLoginPage[] =
    "<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE></HEAD><BODY>"
    "<H1>Error 401</H1> <P>Invalid user ID or password.</P></BODY></HTML>";

// Overwrites the characters and keeps the length; clear() alone would leave them in memory.
void Wipe(std::string* secret) { std::fill(secret->begin(), secret->end(), '\0'); }

// Asks the hub to check the pair: a request of the hub's logs on with a
// path of its own, which the hub opens only for a pair it accepts. A pair
// longer than the logon block's fields cannot be any user's.
int CheckWithHub(WSQL_Hub* hub, const std::string& user, const std::string& password) {
  if (user.size() > DSC1_LOGON_FIELD || password.size() > DSC1_LOGON_FIELD) return DSC1_LOGON_FAILED;
  DS_SQLRequest request(hub, nullptr);
  DSC1_Logon* logon = request.loginId();
  // Zeroed first, so that a value shorter than its field is followed by zeros and not by what the
  // block held.
  std::memset(logon, 0, sizeof *logon);
  std::memcpy(logon->userid, user.data(), user.size());
  std::memcpy(logon->password, password.data(), password.size());
  int rc = request.login(0);
  // The password leaves the block as soon as the hub has answered, whatever the answer was.
  std::memset(logon, 0, sizeof *logon);
  return rc;
}

}  // namespace

// The form of the request, its origin and the throttle are checked before the hub is asked. The
// password is wiped on each of these paths and right after the hub's check, so a new return placed
// before that check must wipe it too.
extern "C" int WSQL_RVN_Login(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  std::string user, password;
  bool haveUser = false, havePassword = false, other = false;
  WSQL_QueryItem* items = server->getQueryItems();
  for (int i = 0; i < server->getNumQueryItems() && !other; ++i) {
    const char* name = items[i].name ? items[i].name : "";
    const char* value = items[i].value ? items[i].value : "";
    if (WSQL_CaseCompare(name, "action") == 0) continue;
    if (WSQL_CaseCompare(name, "userid") == 0) {
      user = value;
      haveUser = true;
    } else if (WSQL_CaseCompare(name, "password") == 0) {
      password = value;
      havePassword = true;
    } else {
      other = true;
    }
  }
  // An empty user id is refused here; an empty password goes on to the hub.
  if (other || !haveUser || !havePassword || user.empty()) {
    Wipe(&password);
    TRC_PRINTF(TRC_ERROR, "Login refused: it takes a user id and a password and nothing else");
    server->returnError((HSV1_stc_t)kHttpStatusNotStarted, "Unable to start request.", kStatusParseError);
    return kStatusParseError;
  }
  // A login opens a session that can change the hub list: another site's
  // page may not make a visitor's browser log in.
  if (!WSQL_OriginMayChangeData(server)) {
    Wipe(&password);
    server->writeErrorPage(HSV1_STC_FORBIDDEN, kHttpForbidden,
                           "Request refused: a login is sent from this gateway's own login page.", 0, nullptr);
    return kHttpForbidden;
  }
  const char* clientAddress = server->getRequestClient();
  const std::string client = clientAddress ? clientAddress : "";
  WSQL_LogonThrottle& throttle = WSQL_GetLogonThrottle();
  // Asked before the hub, so that a client that must wait learns nothing about its pair, right or
  // wrong.
  int64_t wait = throttle.waitFor(client, user, WSQL_ThrottleNowMs());
  if (wait > 0) {
    Wipe(&password);
    // Rounded up, so that the client is not told to come back too early: 1 ms gives 1 second and
    // 1500 ms give 2.
    std::string seconds = std::to_string((wait + 999) / 1000);
    std::string text = "Too many failed logons: try again in " + seconds + " seconds.";
    // Borrows the characters of seconds, which must live until the page is written.
    HSV1_sendhdr_struct retry = {HSV1_HDR_RETRY_AFTER, (uint32_t)seconds.size(), seconds.c_str()};
    server->writeErrorPage(HSV1_STC_TOO_MANY, kHttpTooManyRequests, text.c_str(), 1, &retry);
    return kHttpTooManyRequests;
  }
  int rc = CheckWithHub(hub, user, password);
  Wipe(&password);
  if (rc == DSC1_LOGON_FAILED) {
    int64_t started = throttle.recordFailure(client, user, WSQL_ThrottleNowMs());
    xsp_metrics::CountFailedLogon();
    TRC_PRINTF(TRC_ERROR, "Login refused for user '%s' from %s%s", WSQL_ShownUser(user).c_str(), client.c_str(),
               started > 0 ? "; further logons wait" : "");
    server->writeHeaders((HSV1_stc_t)kHttpStatusUnauthorized, HSV1_MEDIA_HTML, 0, 0, nullptr);
    server->append(kRefusedLoginPage);
    server->writeClientBuffer();
    return rc;
  }
  // The pair was not refused but could not be checked, so the throttle records no failure and the
  // answer speaks of the server instead of the password.
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Login of user '%s' from %s could not be checked, status %d", WSQL_ShownUser(user).c_str(),
               client.c_str(), rc);
    server->returnError((HSV1_stc_t)kHttpStatusNotStarted, "Unable to contact RVN server.", (unsigned)rc);
    return rc;
  }
  throttle.recordSuccess(user);

  WSQL_AdminAccess access;
  // One value serves the session and the cookie's Max-Age, so that both get the same lifetime.
  const int64_t lifetime = WSQL_SessionLifetimeMs();
  if (!WSQL_GetAdminSessions().open(user, hub->getAliasName(), WSQL_SessionNowMs(), lifetime, &access.session)) {
    TRC_PRINTF(TRC_ERROR, "Login of user '%s': no random bytes for a session", WSQL_ShownUser(user).c_str());
    server->returnError((HSV1_stc_t)kHttpStatusNotStarted, "Unable to start request.", kStatusFault);
    return kStatusFault;
  }
  TRC_PRINTF(TRC_FLOW, "User '%s' logged in from %s", WSQL_ShownUser(user).c_str(), client.c_str());
  // WSQL_MakeAdminPage shows the hub list only with haveSession, and the forms that change it only
  // with mayChange, so both are set before the answer is made. A user who may not change the list
  // is logged in all the same.
  access.haveSession = true;
  access.mayChange = WSQL_SessionMayChange(server, hub, access.session, &access.changeRefusal);
  WSQL_AdminAnswer answer;
  answer.access = &access;
  answer.setCookie = WSQL_SessionCookie(access.session.id, lifetime);
  WSQL_AnswerAdminRequest(server, hub, answer);
  return kStatusOk;
}
