/*
 * Decides whether a request may run and turns a refusal into the answer its client expects. The
 * SOAP and the query entry points each find out whether data changes and collect the user ID and
 * password, from the request itself or else from the Basic credentials; both then call
 * WSQL_AdmitRequest. That runs its checks in a fixed order, origin, hub mode, logon present,
 * throttle, password, user list and rights, and the first that fails sets the verdict. The entry
 * points map the verdict to a SOAP fault or an HTML error page and return a status. Failed logons
 * are remembered between requests in the shared throttle.
 */
#include "request/client_admission.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dataserver/sql_request.h"
#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "hub/hub.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/change_classifier.h"
#include "request/logon_throttle.h"
#include "request/method_table.h"
#include "request/origin_check.h"
#include "request/record/request_record.h"
#include "request/request_runner.h"

using namespace xsp_bits;

namespace {

const char kCrossSiteText[] = "Request refused: it changes data and was sent from another site's page.";
// Only the missing-logon text differs between SOAP faults and pages; the other texts here serve
// both.
const char kMissingSoapText[] = "Missing Userid or Password for RVN validation.";
const char kMissingPageText[] = "A user ID and password are required.";
const char kBadLogonText[] = "Invalid user ID or password.";
const char kNoAccessText[] = "Hub User Access List Validation Failed.";

// A user id as the trace may show it: printable characters only.
std::string shownUser(const std::string& user) {
  // Cuts at 64 characters and replaces the rest by '?', so a line break in a user ID cannot split
  // a trace line: "ab", newline, "cd" shows as "ab?cd".
  std::string shown;
  for (char c : user.substr(0, 64)) shown += std::isprint((unsigned char)c) ? c : '?';
  return shown;
}

// Asks the hub to check the pair by opening a path of the client's own.
int checkLogon(WSQL_Hub* hub, const std::string& user, const std::string& password) {
  if (user.size() > WSQL_RECORD_USER_FIELD || password.size() > WSQL_RECORD_USER_FIELD)
    return DSC1_LOGON_FAILED;  // cannot match: the logon block holds 16 characters
  DS_SQLRequest request(hub, nullptr);
  DSC1_Logon* logon = request.loginId();
  // Zeroed first so that shorter values are zero-filled; one of full length leaves no zero byte in
  // its field.
  std::memset(logon, 0, sizeof *logon);
  std::memcpy(logon->userid, user.data(), user.size());
  std::memcpy(logon->password, password.data(), password.size());
  int rc = request.login(1);
  // Clears the request's password field as soon as the logon has been answered.
  std::memset(logon->password, 0, sizeof logon->password);
  return rc;
}

// Rounds up, so a client told to wait does not come back too early: 1 ms gives 1 second, 1001 ms
// gives 2.
int secondsOf(int64_t ms) { return (int)((ms + 999) / 1000); }

// A value of 16 characters fills the field without a closing zero byte, so its length must be
// worked out and not left to a C string read.
std::string fieldText(const char (&field)[WSQL_RECORD_USER_FIELD]) {
  return std::string(field, WSQL_RecordFieldLength(field));
}

// Clears the field first so that nothing of a longer earlier value remains. Text beyond the field
// is cut, so callers check the length before they copy.
void copyField(char (&field)[WSQL_RECORD_USER_FIELD], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), text.size() < sizeof field ? text.size() : sizeof field);
}

std::string noUpdateRightText(const std::string& user) {
  return "Update rights are required for this request; user " + shownUser(user) + " has query rights only.";
}

std::string waitText(int seconds) {
  return "Too many failed logons: try again in " + std::to_string(seconds) + " seconds.";
}

// The realm of the Basic challenge: the hub's alias without characters
// that could end the quoted text.
std::string challenge(WSQL_Hub* hub) {
  // Stays "xsp" without a hub or alias; an alias HUB "A" gives the realm xsp HUB A, and the whole
  // stops at 64 characters.
  std::string realm = "xsp";
  if (hub && hub->getAliasName()) {
    realm += " ";
    for (const char* p = hub->getAliasName(); *p && realm.size() < 64; ++p)
      if (std::isprint((unsigned char)*p) && *p != '"' && *p != '\\') realm += *p;
  }
  return "Basic realm=\"" + realm + "\", charset=\"UTF-8\"";
}

}  // namespace

WSQL_AdmissionResult WSQL_AdmitRequest(WSQL_HttpServer* server, WSQL_Hub* hub, const std::string& user,
                                       const std::string& password, bool given, bool changesData) {
  TRC_FUNC();
  WSQL_AdmissionResult result;
  const char* client = server->getRequestClient();
  std::string clientText = client ? client : "";
  // Comes first, so a cross-site change is refused before the hub is asked and does not count as a
  // failed logon. Reads skip the check.
  if (changesData && !WSQL_OriginMayChangeData(server)) {
    TRC_PRINTF(TRC_ERROR, "Change refused from %s: Origin '%s' is not this gateway's", clientText.c_str(),
               shownUser(server->getRequestHeader(HSV1_HDR_ORIGIN)).c_str());
    result.verdict = WSQL_Admission::CrossSite;
    return result;
  }
  // The mode must be known before the next test relies on it; a hub whose mode cannot be found
  // refuses the request instead of letting it pass unchecked.
  if (int rc = WSQL_ResolveHubValidation(hub)) {
    TRC_PRINTF(TRC_ERROR, "The validation mode of hub %s is not known, status %d", hub->getRVNName(), rc);
    result.verdict = WSQL_Admission::HubUnreachable;
    result.status = rc;
    return result;
  }
  // A hub that does not validate users admits the request here, changes included, without a logon
  // or a look at rights. The untouched result is the same one that a user who passes every check
  // gets at the end.
  if (!WSQL_HubValidatesUsers(hub)) return result;
  if (!given) {
    result.verdict = WSQL_Admission::MissingLogon;
    return result;
  }
  WSQL_LogonThrottle& throttle = WSQL_GetLogonThrottle();
  // Asked before the password is checked: while a wait runs, even the right password is not tried
  // against the hub.
  int64_t wait = throttle.waitFor(clientText, user, WSQL_ThrottleNowMs());
  if (wait > 0) {
    result.verdict = WSQL_Admission::MustWait;
    result.retryAfterSeconds = secondsOf(wait);
    return result;
  }
  int rc = checkLogon(hub, user, password);
  // Only this code counts against the client and user. It also covers values too long for the
  // logon block, which checkLogon refuses without asking the hub.
  if (rc == DSC1_LOGON_FAILED) {
    // A positive answer means this failure started a wait. The client still gets BadLogon now and
    // meets the wait on its next try.
    int64_t started = throttle.recordFailure(clientText, user, WSQL_ThrottleNowMs());
    xsp_metrics::CountFailedLogon();
    TRC_PRINTF(TRC_ERROR, "Logon refused for user '%s' from %s%s", shownUser(user).c_str(), clientText.c_str(),
               started > 0 ? "; further logons wait" : "");
    result.verdict = WSQL_Admission::BadLogon;
    return result;
  }
  // The hub gave no verdict on the password, so neither a failure nor a success is recorded.
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Logon of user '%s' from %s could not be checked, status %d", shownUser(user).c_str(),
               clientText.c_str(), rc);
    result.verdict = WSQL_Admission::HubUnreachable;
    result.status = rc;
    return result;
  }
  // Recorded before the user list is read: the password was right, so a user without access is not
  // treated as a failed logon.
  throttle.recordSuccess(user);
  // Query rights are enough for a read; a request that changes data needs WSQL_USER_UPDATE.
  int access = hub->verifyUser(user.c_str());
  if (access == WSQL_USER_NONE) {
    TRC_PRINTF(TRC_ERROR, "User '%s' from %s is on no user list of hub %s", shownUser(user).c_str(),
               clientText.c_str(), hub->getRVNName());
    result.verdict = WSQL_Admission::NoAccess;
  } else if (changesData && access != WSQL_USER_UPDATE) {
    TRC_PRINTF(TRC_ERROR, "Change refused for user '%s' from %s: query rights only", shownUser(user).c_str(),
               clientText.c_str());
    result.verdict = WSQL_Admission::NoUpdateRight;
  }
  return result;
}

int WSQL_AdmitSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, const char* action) {
  TRC_FUNC();
  bool changes = WSQL_RequestChangesData(record, action, true);
  std::string user, password;
  bool given = false;
  // One element is enough to make the request's own values count and the Basic credentials be
  // ignored. With only one of the two, given stays false and a validating hub answers
  // MissingLogon.
  if (record->elements & (kElUserid | kElPassword)) {
    user = fieldText(record->userid);
    password = fieldText(record->password);
    given = (record->elements & kElUserid) && (record->elements & kElPassword);
  } else if (server->getBasicCredentials(&user, &password)) {
    given = true;
    // Copied into the record as if the elements had been sent. Longer values are not cut to fit:
    // the record stays without them, and the full strings go to the check, which refuses them.
    if (user.size() <= WSQL_RECORD_USER_FIELD && password.size() <= WSQL_RECORD_USER_FIELD) {
      copyField(record->userid, user);
      copyField(record->password, password);
      record->elements |= kElUserid | kElPassword;
    }
  }
  WSQL_AdmissionResult r = WSQL_AdmitRequest(server, hub, user, password, given, changes);
  // Overwrites this function's copy; the record keeps its own.
  std::fill(password.begin(), password.end(), '\0');
  // Sets the fault text and, unless answer is HSV1_STC_OK, the HTTP status of the fault. The
  // returned status is separate: a bad logon returns 401 to the caller without setting a fault
  // answer.
  auto refuse = [&](HSV1_stc_t answer, const std::string& text, int status) {
    server->setRequestError(true, text.c_str(), nullptr, 0);
    if (answer != HSV1_STC_OK) server->setFaultAnswer(answer, 0, nullptr);
    return status;
  };
  switch (r.verdict) {
    case WSQL_Admission::Admitted:
      return kStatusOk;
    case WSQL_Admission::CrossSite:
      return refuse(HSV1_STC_FORBIDDEN, kCrossSiteText, 403);
    case WSQL_Admission::MissingLogon:
      TRC_PRINTF(TRC_ERROR, "Must specify a Userid or Password for RVN validation.");
      return refuse(HSV1_STC_OK, kMissingSoapText, 401);
    case WSQL_Admission::BadLogon:
      return refuse(HSV1_STC_OK, kBadLogonText, 401);
    // Passes HSV1_STC_OK to refuse so that the fault answer is set just once, below, together with
    // its Retry-After header.
    case WSQL_Admission::MustWait: {
      int rc = refuse(HSV1_STC_OK, waitText(r.retryAfterSeconds), 429);
      server->setFaultAnswer(HSV1_STC_TOO_MANY, HSV1_HDR_RETRY_AFTER, std::to_string(r.retryAfterSeconds).c_str());
      return rc;
    }
    case WSQL_Admission::NoAccess:
      return refuse(HSV1_STC_OK, kNoAccessText, 403);
    case WSQL_Admission::NoUpdateRight:
      return refuse(HSV1_STC_OK, noUpdateRightText(user), 403);
    case WSQL_Admission::HubUnreachable:
      return refuse(HSV1_STC_OK, "Unable to contact RVN server.", 400);
  }
  return 0;
}

int WSQL_AdmitQueryRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, const char* action,
                           bool changesData) {
  TRC_FUNC();
  // The caller's flag can be raised here but not lowered; without a record it stands as given.
  if (record) changesData = changesData || WSQL_RequestChangesData(record, action, false);
  std::string user, password;
  bool haveUser = false, havePassword = false;
  WSQL_QueryItem* items = server->getQueryItems();
  // The first item of each name wins, in any case: userid=a&USERID=b logs on as a. An item without
  // a value counts as present with an empty value.
  for (int i = 0; i < server->getNumQueryItems(); ++i) {
    if (!items[i].name) continue;
    const char* value = items[i].value ? items[i].value : "";
    if (!haveUser && WSQL_CaseCompare(items[i].name, "userid") == 0) {
      user = value;
      haveUser = true;
    } else if (!havePassword && WSQL_CaseCompare(items[i].name, "password") == 0) {
      password = value;
      havePassword = true;
    }
  }
  bool given = haveUser && havePassword;
  // Basic credentials are used only when neither item is there; a lone userid or password is not
  // completed from them and leaves given false.
  if (!haveUser && !havePassword) given = server->getBasicCredentials(&user, &password);
  // Both must fit, since copyField would cut a longer value and leave the record with a different
  // user or password.
  if (record && given && user.size() <= WSQL_RECORD_USER_FIELD && password.size() <= WSQL_RECORD_USER_FIELD) {
    copyField(record->userid, user);
    copyField(record->password, password);
  }
  WSQL_AdmissionResult r = WSQL_AdmitRequest(server, hub, user, password, given, changesData);
  std::fill(password.begin(), password.end(), '\0');
  // The header struct points into this string and the answers below use it, so the string must
  // live until the switch is done.
  std::string challengeText = challenge(hub);
  HSV1_sendhdr_struct challengeHeader = {HSV1_HDR_WWW_AUTHENTICATE, (uint32_t)challengeText.size(),
                                         challengeText.c_str()};
  switch (r.verdict) {
    case WSQL_Admission::Admitted:
      return kStatusOk;
    case WSQL_Admission::CrossSite:
      server->writeErrorPage(HSV1_STC_FORBIDDEN, kHttpForbidden, kCrossSiteText, 0, nullptr);
      return kHttpForbidden;
    // The 401 answers carry the challenge, which makes a browser ask for a user ID and password.
    case WSQL_Admission::MissingLogon:
      TRC_PRINTF(TRC_ERROR, "Must specify a Userid or Password for RVN validation.");
      server->writeErrorPage(HSV1_STC_UNAUTHORIZED, kHttpUnauthorized, kMissingPageText, 1, &challengeHeader);
      return kHttpUnauthorized;
    case WSQL_Admission::BadLogon:
      server->writeErrorPage(HSV1_STC_UNAUTHORIZED, kHttpUnauthorized, kBadLogonText, 1, &challengeHeader);
      return kHttpUnauthorized;
    // Sends Retry-After and no challenge, as a new logon would not help yet. seconds must outlive
    // the call because the header points into it.
    case WSQL_Admission::MustWait: {
      std::string seconds = std::to_string(r.retryAfterSeconds);
      HSV1_sendhdr_struct retry = {HSV1_HDR_RETRY_AFTER, (uint32_t)seconds.size(), seconds.c_str()};
      server->writeErrorPage(HSV1_STC_TOO_MANY, kHttpTooManyRequests, waitText(r.retryAfterSeconds).c_str(), 1, &retry);
      return kHttpTooManyRequests;
    }
    case WSQL_Admission::NoAccess:
      server->writeErrorPage(HSV1_STC_FORBIDDEN, kHttpForbidden, kNoAccessText, 0, nullptr);
      return kHttpForbidden;
    case WSQL_Admission::NoUpdateRight:
      server->writeErrorPage(HSV1_STC_FORBIDDEN, kHttpForbidden, noUpdateRightText(user).c_str(), 0, nullptr);
      return kHttpForbidden;
    // Unlike the SOAP answer, this one passes the hub's status on to the client.
    case WSQL_Admission::HubUnreachable:
      server->returnError(HSV1_STC_NOT_STARTED, "Unable to contact RVN server.", (unsigned)r.status);
      return kHttpBadRequest;
  }
  return 0;
}
