// The hub administration actions: addhub adds a hub to the hubs served and
// to the hub list file, delhub removes hubs from the file by their
// positions. Both answer with the page the request path names.
#include <cstring>
#include <string>

#include "foundation/string_util.h"
#include "http/adapter/http_server.h"
#include "http/admin/admin_access.h"
#include "http/admin/admin_page.h"
#include "hub/hub.h"
#include "hub/server/gateway.h"
#include "hub/server/hub_list_check.h"
#include "platform/dsc/dsc1.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/client_admission.h"

namespace {

// Admits a request that changes the hub list, or answers its refusal and
// returns false. A request without a session gets the refusal of its
// credentials when it carries any (the hub's own answer: 401, 403 or a
// wait), else the page that asks for a login.
bool Admit(WSQL_HttpServer* server, WSQL_Hub* hub, const char* action, WSQL_AdminAccess* access, int* result) {
  *access = WSQL_CheckAdminAccess(server, hub, true);
  if (access->refusal == WSQL_AdminRefusal::None) return true;
  if (access->refusal == WSQL_AdminRefusal::NoSession) {
    int refused = WSQL_AdmitQueryRequest(server, hub, nullptr, action, true);
    if (refused != 0) {
      *result = refused;
      return false;
    }
    // The login's own refusal page, which leads the browser to login.htm.
    server->writeHeaders(HSV1_STC_UNAUTHORIZED, HSV1_MEDIA_HTML, 0, 0, nullptr);
    server->append("<HTML><HEAD><META HTTP-EQUIV='Refresh' CONTENT='2; URL=login.htm'></META><TITLE>Error</TITLE>"
                   "</HEAD><BODY><H1>Error 401</H1> <P>");
    server->appendText(access->why.c_str());
    server->append("</P></BODY></HTML>");
    server->writeClientBuffer();
    *result = kHttpUnauthorized;
    return false;
  }
  if (access->refusal == WSQL_AdminRefusal::HubUnknown) {
    server->returnError(HSV1_STC_NOT_STARTED, "Unable to contact RVN server.", 1);
    *result = kHttpBadRequest;
    return false;
  }
  WSQL_AdminAnswer answer;
  answer.access = access;
  answer.notice = access->why;
  answer.noticeIsError = true;
  answer.status = HSV1_STC_FORBIDDEN;
  WSQL_AnswerAdminRequest(server, hub, answer);
  *result = kHttpForbidden;
  return false;
}

// A refusal of what the form asked, shown on the page; result 1.
int Refuse(WSQL_HttpServer* server, WSQL_Hub* hub, const WSQL_AdminAccess& access, const std::string& why) {
  WSQL_AdminAnswer answer;
  answer.access = &access;
  answer.notice = why;
  answer.noticeIsError = true;
  answer.status = HSV1_STC_REJECTED;
  WSQL_AnswerAdminRequest(server, hub, answer);
  return kStatusParseError;
}

bool HubStoreHas(const char* rvnName) {
  char serverName[DSC1_SERVER_NAME_SIZE];
  char socketAddress[DSC1_SOCKET_ADDRESS_SIZE];
  int count = 1;
  DSC1_Handle lookup;
  DSC1_ClearHandle(&lookup);
  int rc = DSC1_LbLookup(DSC1_LOOKUP_FLAGS, rvnName, 0, 0, 0, 0, serverName, socketAddress, &count, &lookup);
  DSC1_DestroyLbLookup(&lookup);
  return rc == DSC1_OK && count > 0;
}

// "#2#5": one or more items "#" and a number of 1 to 99999, each above the
// one before it.
bool IsAscendingPositionList(const std::string& list) {
  size_t at = 0;
  long before = 0;
  if (list.empty()) return false;
  while (at < list.size()) {
    if (list[at] != '#') return false;
    size_t digits = ++at;
    while (at < list.size() && list[at] >= '0' && list[at] <= '9') ++at;
    if (at == digits || at - digits > 5) return false;
    long n = std::stol(list.substr(digits, at - digits));
    if (n <= before) return false;
    before = n;
  }
  return true;
}

}  // namespace

extern "C" int WSQL_AddHub(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  WSQL_AdminAccess access;
  int result = 0;
  if (!Admit(server, hub, "addhub", &access, &result)) return result;
  const char* rvnName = WSQL_AdminItem(server, "rvnname");
  const char* serviceName = WSQL_AdminItem(server, "servicename");
  const char* aliasName = WSQL_AdminItem(server, "aliasname");
  const char* port = WSQL_AdminItem(server, "portno");
  if (!rvnName || !serviceName || !aliasName) {
    server->returnError((HSV1_stc_t)kHttpStatusNotStarted, "Unable to start request.", kStatusParseError);
    return kStatusParseError;
  }
  if (port && *port) {
    int number = 0;
    if (XSP_ParseInt(port, 1, 65535, &number) != 0)
      return Refuse(server, hub, access, "Hub not added: the port must be a number from 1 to 65535.");
    // The hub store keeps each hub under its RVN name alone: a port would
    // name a hub it cannot have.
    return Refuse(server, hub, access,
                  "Hub not added: hubs of the hub store are reached by their RVN name alone; leave the port empty.");
  }
  if (!*serviceName)
    return Refuse(server, hub, access, "Hub not added: a service name is required (letters, digits, \"_\" and \"-\").");
  if (xsp_hublist::ValidHubName(rvnName) && !HubStoreHas(rvnName))
    return Refuse(server, hub, access,
                  std::string("Hub not added: the hub store has no hub named ") + rvnName + ".");
  std::string why;
  int rc = WSQL_AddNewHub(rvnName, serviceName, aliasName, nullptr, &why);
  if (rc != kStatusOk) return Refuse(server, hub, access, "Hub not added: " + why + ".");
  TRC_PRINTF(TRC_FLOW, "Hub %s added by user '%s'", rvnName, WSQL_ShownUser(access.session.user).c_str());
  WSQL_AdminAnswer answer;
  answer.access = &access;
  answer.notice = std::string("Hub ") + aliasName + " added: it is served under /" + serviceName + "/ now.";
  WSQL_AnswerAdminRequest(server, hub, answer);
  return kStatusOk;
}

extern "C" int WSQL_DeleteHub(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  WSQL_AdminAccess access;
  int result = 0;
  if (!Admit(server, hub, "delhub", &access, &result)) return result;
  // A form's check boxes post one DelHubList item each ("#2", "#5"); they
  // are taken together, in order, as one list.
  std::string list;
  bool found = false;
  WSQL_QueryItem* items = server->getQueryItems();
  for (int i = 0; i < server->getNumQueryItems(); ++i) {
    if (!items[i].name || WSQL_CaseCompare(items[i].name, "DelHubList") != 0) continue;
    found = true;
    list += items[i].value ? items[i].value : "";
  }
  int first = 0;
  if (!found || sscanf(list.c_str(), "#%d", &first) != 1) {
    server->returnError((HSV1_stc_t)kHttpStatusNotStarted, "Unable to start request.", kStatusParseError);
    return kStatusParseError;
  }
  if (!IsAscendingPositionList(list))
    return Refuse(server, hub, access, "Nothing removed: the hubs are named by their positions in ascending order.");
  const char* version = WSQL_AdminItem(server, "listversion");
  if (!version || !*version)
    return Refuse(server, hub, access, "Nothing removed: choose the hubs on the hub administration page.");
  bool changed = false;
  int rc = WSQL_RemoveListedHubs(list.c_str(), version, &changed);
  if (changed)
    return Refuse(server, hub, access,
                  "Nothing removed: the hub list file changed since this list was shown. Check the list below "
                  "and choose again.");
  if (rc != kStatusOk)
    return Refuse(server, hub, access, "Nothing removed: the hub list file could not be rewritten (see the trace).");
  TRC_PRINTF(TRC_FLOW, "Hubs %s removed from the hub list file by user '%s'", list.c_str(),
             WSQL_ShownUser(access.session.user).c_str());
  WSQL_AdminAnswer answer;
  answer.access = &access;
  answer.notice = "Removed the hubs at " + list +
                  " from the hub list file. They are served until the gateway restarts.";
  WSQL_AnswerAdminRequest(server, hub, answer);
  return kStatusOk;
}
