// Request entry: every HTTP request that is not a plain file request comes
// in here. A GET is dispatched by its action through the actions table; a
// POST carries a SOAP envelope that is parsed, checked, completed with the
// method defaults and run.
#include "request/request_entry.h"
#include "request/request_parse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "foundation/string_util.h"
#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "hub/hub_registry.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "platform/try.h"
#include "request/change_classifier.h"
#include "request/client_admission.h"
#include "request/limits.h"
#include "request/method_table.h"
#include "request/record/request_record.h"
#include "request/peer_forward.h"
#include "request/record_access.h"
#include "platform/hdl/hdl1.h"
#include "request/request_runner.h"
#include "request/soap_media_type.h"

using namespace xsp_bits;

namespace {

const int kMediaHtml = 6;

const char kBadActionPage[] =
    "<HTML><TITLE>Error</TITLE><BODY><H1>Error 400</H1><P>Invalid or missing action in query string.</P></BODY>"
    "</HTML>";

void clientError(WSQL_HttpServer* server, const char* message, const char* detail = nullptr) {
  server->setRequestError(true, const_cast<char*>(message), const_cast<char*>(detail), 0);
}

// Split parma and filter texts of a query string. The query items stay
// whole, since the answer echoes them; the record borrows these copies for
// the duration of the call.
class SplitTexts {
 public:
  char* copy(const char* text) {
    texts_.emplace_back(text);
    return &texts_.back()[0];
  }

 private:
  std::deque<std::string> texts_;  // stable addresses while growing
};

// Fills the record from the query items; 0, or 1 at the first bad item.
int fillFromQuery(WSQL_HttpServer* server, WSQL_Request_t* record, SplitTexts* split) {
  TRC_FUNC();
  WSQL_QueryItem* items = server->getQueryItems();
  int count = server->getNumQueryItems();
  const char* path = server->getPathInfo();
  for (int i = 0; i < count; ++i) {
    char* name = items[i].name;
    char* value = items[i].value ? items[i].value : const_cast<char*>("");
    if (!name) continue;
    if (WSQL_CaseCompare(name, "table") == 0) {
      record->table = value;
    } else if (WSQL_CaseCompare(name, "type") == 0) {
      // accepted, no effect
    } else if (WSQL_CaseCompare(name, "results") == 0) {
      if (WSQL_CaseCompare(value, "parse") == 0) record->resultsParse = 1;
    } else if (WSQL_CaseCompare(name, "targets") == 0 || WSQL_CaseCompare(name, "name") == 0) {
      if (record->numParma >= WSQL_MAX_PARMA) {
        TRC_PRINTF(TRC_ERROR, "Request %s has too many parma settings.", path);
        return kStatusParseError;
      }
      bool targets = WSQL_CaseCompare(name, "targets") == 0;
      record->parma[record->numParma].name = const_cast<char*>(targets ? "NODELIST" : "SITNAME");
      record->parma[record->numParma].value = value;
      record->numParma++;
    } else if (WSQL_CaseCompare(name, "parma") == 0) {
      value = split->copy(value);
      char* semi = std::strchr(value, ';');
      if (!semi) {
        TRC_PRINTF(TRC_ERROR, "Request %s has incorrectly formatted parma.", path);
        return kStatusParseError;
      }
      if (record->numParma >= WSQL_MAX_PARMA) {
        TRC_PRINTF(TRC_ERROR, "Request %s has too many parma settings.", path);
        return kStatusParseError;
      }
      *semi = '\0';
      record->parma[record->numParma].name = value;
      record->parma[record->numParma].value = semi + 1;
      record->numParma++;
    } else if (WSQL_NCaseCompare(name, "filter", 6) == 0 || WSQL_NCaseCompare(name, "afilter", 7) == 0) {
      char* first = std::strchr(value, ';');
      char* second = first ? std::strchr(first + 1, ';') : nullptr;
      if (!second || record->numFilters >= WSQL_MAX_FILTERS) {
        TRC_PRINTF(TRC_ERROR, "Malformed filter: %s", value);
        return kStatusParseError;
      }
      char* original = value;
      value = split->copy(original);
      first = value + (first - original);
      second = value + (second - original);
      *first = '\0';
      *second = '\0';
      auto& f = record->filters[record->numFilters++];
      f.attr = value;
      f.oper = first + 1;
      f.value = second + 1;
      f.isAttribute = (name[0] == 'a' || name[0] == 'A') ? 1 : 0;
    } else if (WSQL_CaseCompare(name, "xsl") == 0) {
      server->addXSLReference(value);
    } else if (WSQL_CaseCompare(name, "history") == 0) {
      if (value[0] == 'Y' || value[0] == 'y') record->history = 1;
    } else if (WSQL_CaseCompare(name, "column") == 0) {
      if (record->numColumns < WSQL_MAX_COLUMNS) record->columns[record->numColumns++] = value;
    } else if (WSQL_CaseCompare(name, "sql") == 0) {
      record->sql = value;
    } else if (WSQL_CaseCompare(name, "thrunode") == 0) {
      record->thrunode = value;
    }
  }
  return 0;
}

// Method checks of a SOAP request; the status of the first failing check,
// or the result of the method's defaults or set-up.
int checkMethod(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* defaults, unsigned method) {
  TRC_FUNC();
  uint32_t el = record->elements;
  auto runDefaults = [&]() {
    int rc = WSQL_SetupMethodDefaults(server, hub, record, defaults, WSQL_DEFAULTS_BUFFER_SIZE, method);
    // The buffer is cleared first, so its used part ends at the last non-zero byte.
    size_t used = WSQL_DEFAULTS_BUFFER_SIZE;
    while (used > 0 && defaults[used - 1] == '\0') --used;
    TRC_DUMP_BYTES(TRC_DETAIL, "Method defaults", defaults, used);
    return rc;
  };
  auto fail = [&](const char* message) {
    clientError(server, message);
    return kHttpBadRequest;
  };
  switch (method) {
    case kWTO:
      if (!(el & kElData)) {
        TRC_PRINTF(TRC_ERROR, "Must specify data for QX WTO method");
        return fail("Must specify data for QX WTO method");
      }
      return runDefaults();
    case kThresholds: {
      const char* message = nullptr;
      bool target = el & kElTarget, name = el & kElName, tname = el & kElThresholdName,
           tvalue = el & kElThresholdValue, kname = el & kElKeyName, kvalue = el & kElKeyValue;
      if (el & kElOverrides) {
        if (!target) message = "Must specify a target with QX Thresholds method";
      } else if (target && name && tname && tvalue) {
        if (kname && !kvalue)
          message = "Must specify a key value with key name for QX Thresholds method";
        else if (kvalue && !kname)
          message = "Must specify a key name with key value for QX Thresholds method";
      } else if (!target) {
        message = "Must specify a target with QX Thresholds method";
      } else if (!name) {
        message = "Must specify a situation name with QX Thresholds method";
      } else {
        message = "Must specify Threshold Name/Value with QX Thresholds method.";
      }
      if (message) {
        TRC_PRINTF(TRC_ERROR, "QX Thresholds method Error Http Status %d: '%s'", 400, message);
        return fail(message);
      }
      return runDefaults();
    }
    case kGet:
    case kGet | kAction:
      return WSQL_SetupGetMethod(server, record);
    case kAlert:
    case kAcknowledge:
    case kReset:
    case kResurface:
    case kActivate:
    case kDeactivate:
      break;
    default:
      return 0;
  }
  if (method == kAlert && !(el & kElSource)) {
    TRC_PRINTF(TRC_ERROR, "Must specify an source name with QX_Alert.");
    return fail("Invalid or missing source name for QX_Alert.");
  }
  if (method & kStatusMethods) {
    if (el & kElResults) {
      if (!(el & kElTimestamp)) {
        TRC_PRINTF(TRC_ERROR, "Missing timestamp for results in QX status method.");
        return fail("Missing timestamp for results in QX status method.");
      }
      if (el & kElData) {
        TRC_PRINTF(TRC_ERROR, "Results and data cannot both be specified in QX status method.");
        return fail("Results and data cannot both be specified in QX status method.");
      }
    }
    // The expire text travels on to the hub as it is, so it must be a
    // whole number of at least 1 that fits the hub's 32-bit field.
    int64_t expire = 0;
    if (method == kAcknowledge && record->expire &&
        XSP_ParseInteger(record->expire, 1, INT32_MAX, 0, &expire) != 0) {
      TRC_PRINTF(TRC_ERROR, "Invalid QX_Alert expire value.");
      return fail("Invalid QX_Alert expire value.");
    }
  }
  if (!(el & kElName)) {
    TRC_PRINTF(TRC_ERROR, "Must specify an object name with QX status method.");
    return fail("Invalid or missing object name.");
  }
  if ((method & kActivation) && !(el & kElType)) {
    TRC_PRINTF(TRC_ERROR, "Must specify an object type with QX Activation method.");
    return fail("Invalid or missing object name.");
  }
  return runDefaults();
}

// The method's name (from the method table) and the hub, for the request's
// counters.
void noteForMetrics(uint32_t methods, WSQL_Hub* hub) {
  for (const WSQL_QXMethod* m = QXMethods; m->name; ++m)
    if (methods & m->bit) {
      xsp_metrics::NoteRequestMethod(m->name);
      break;
    }
  if (hub) xsp_metrics::NoteRequestHub(hub->getAliasName());
}

bool isRunnableAction(const char* action) {
  static const char* const kActions[] = {"start", "insert", "delete", "events"};
  for (const char* a : kActions)
    if (std::strcmp(action, a) == 0) return true;
  return false;
}

}  // namespace

// Handlers of the login and hub administration pages live with those pages.
extern "C" int WSQL_RVN_Login(WSQL_HttpServer* server, WSQL_Hub* hub);
extern "C" int WSQL_AddHub(WSQL_HttpServer* server, WSQL_Hub* hub);
extern "C" int WSQL_DeleteHub(WSQL_HttpServer* server, WSQL_Hub* hub);
extern "C" int WSQL_Logout(WSQL_HttpServer* server, WSQL_Hub* hub);

const WSQL_Action actions[] = {
    {"start", WSQL_StartRequest},  {"login", WSQL_RVN_Login},   {"insert", WSQL_StartRequest},
    {"delete", WSQL_StartRequest}, {"update", WSQL_StartRequest}, {"events", WSQL_StartRequest},
    {"addhub", WSQL_AddHub},       {"delhub", WSQL_DeleteHub},   {"logout", WSQL_Logout},
    {nullptr, nullptr},
};

// What the access log tells of a SOAP request: its method, its user id
// (from the envelope, else from the Authorization header; never the
// password) and whether it changes data.
static void NoteForAccessLog(WSQL_HttpServer* server, const WSQL_Request_t* record, const char* action) {
  WSQL_AccessFacts& facts = server->accessFacts();
  // A stored request that a call runs (QX_Execute) is not the call: the
  // line keeps what the client called and as whom.
  if (facts.method[0]) return;
  facts.setMethod(WSQL_QXMethodName(record->methods));
  char user[sizeof record->userid + 1];
  WSQL_CopyBounded(user, sizeof user, record->userid);
  std::string basicUser, basicPassword;
  if (!user[0] && server->getBasicCredentials(&basicUser, &basicPassword)) facts.setUser(basicUser.c_str());
  else facts.setUser(user);
  if (record->hub) facts.setHub(record->hub);
  facts.changesData = WSQL_RequestChangesData(record, action, true);
}

namespace {

bool isPageAction(const WSQL_Action* a) {
  return a->handler == WSQL_RVN_Login || a->handler == WSQL_AddHub || a->handler == WSQL_DeleteHub ||
         a->handler == WSQL_Logout;
}

// Runs the action of the query items.
int dispatchAction(WSQL_HttpServer* server, WSQL_Hub* hub) {
  const char* action = server->getQueryValue("action");
  // Taken for a change until the request shows it is a read.
  server->accessFacts().setMethod(action);
  std::string basicUser, basicPassword;
  const char* userid = server->getQueryValue("userid");
  if (!userid && server->getBasicCredentials(&basicUser, &basicPassword)) userid = basicUser.c_str();
  server->accessFacts().setUser(userid);
  server->accessFacts().changesData = true;
  if (action) {
    for (const WSQL_Action* a = actions; a->name; ++a) {
      if (std::strcmp(a->name, action) != 0) continue;
      xsp_metrics::NoteRequestMethod(a->name);
      // The hub administration actions edit the hub list: their handlers
      // admit them (a session of the gateway's pages and its form token).
      if (a->handler == WSQL_AddHub || a->handler == WSQL_DeleteHub) {
        if (WSQL_EnsureHubPath(server, hub) != 0) {
          server->returnError((HSV1_stc_t)kHttpStatusNotStarted, "Unable to contact RVN server.", 1);
          return kStatusParseError;
        }
      }
      return a->handler(server, hub);
    }
  }
  // A client that asked for JSON gets the error object instead of the page.
  if (server->answerForm() == WSQL_AnswerForm::kJson)
    return server->writeJsonError(HSV1_STC_REJECTED, kHttpBadRequest, "Invalid or missing action in query string.");
  server->writeHeaders((HSV1_stc_t)kHttpStatusRejected, (HSV1_media_t)kMediaHtml, 0, 0, nullptr);
  server->append(const_cast<char*>(kBadActionPage));
  server->writeClientBuffer();
  return 0;
}

// The longest form a page posts: a login or a hub's names.
constexpr unsigned long kLongestForm = 16 * 1024;

// True when the posted body is a form of the gateway's own pages (its
// items then stand as the query items, so that a password never stands in
// a URL). Any other form is refused like any body that is not SOAP.
bool isPageForm(WSQL_HttpServer* server) {
  TRC_FUNC();
  int rc = server->useFormBody(kLongestForm);
  if (rc != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to read the posted form, status %d", rc);
    return false;
  }
  const char* action = server->getQueryValue("action");
  for (const WSQL_Action* a = actions; action && a->name; ++a)
    if (std::strcmp(a->name, action) == 0) return isPageAction(a);
  return false;
}

}  // namespace

extern "C" int WSQL_ParseRequest(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  server->dump();
  server->parseQueryString();
  return dispatchAction(server, hub);
}

extern "C" int WSQL_ParsePostRequest(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  server->dump();
  const char* contentType = server->getRequestHeader(HSV1_HDR_CONTENT_TYPE);
  if (WSQL_IsFormMediaType(contentType) && isPageForm(server)) return dispatchAction(server, hub);
  if (!WSQL_IsSoapMediaType(contentType)) {
    TRC_PRINTF(TRC_ERROR, "Request refused: body of media type '%.64s' is not a SOAP envelope",
               contentType ? contentType : "");
    server->setRequestError(true, "A SOAP request must be posted as text/xml, application/soap+xml or application/xml.",
                            nullptr, 0);
    server->setFaultAnswer(HSV1_STC_UNSUPPORTED_MEDIA, 0, nullptr);
    server->WriteSoapResponse();
    return kHttpUnsupportedMedia;
  }
  void* data = nullptr;
  unsigned long length = 0;
  int status = server->readClient(&data, &length);
  TRC_PRINTF(TRC_DETAIL, "Read Client buf %p len %d status %d", data, (int)length, status);
  int result = status;
  if (status != 0) {
    TRC_PRINTF(TRC_ERROR, "Unable to read client data. status %d.", status);
    server->setRequestError(false, const_cast<char*>("Unable to extract client data from posted request."), nullptr,
                            0);
  } else {
    // An empty body still goes through the parser, which answers it with a
    // parse error rather than taking it for an already parsed document.
    static char empty[] = "";
    WSQL_Request_t record;
    std::memset(&record, 0, sizeof record);
    char* action = nullptr;
    result = WSQL_StartSoapRequest(server, hub, data ? static_cast<char*>(data) : empty, &length, &record, &action);
  }
  server->WriteSoapResponse();
  std::free(data);
  return result;
}

extern "C" int WSQL_StartRequest(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  WSQL_Request_t record;
  std::memset(&record, 0, sizeof record);
  SplitTexts split;
  int result = fillFromQuery(server, &record, &split);
  if (result == 0 && !record.table) {
    TRC_PRINTF(TRC_ERROR, "Must specify a table with request.");
    result = kStatusParseError;
  }
  if (result == 0) {
    char* action = server->getQueryValue("action");
    server->accessFacts().changesData = WSQL_RequestChangesData(&record, action, false);
    result = WSQL_EnsureHubPath(server, hub);
    if (result == 0) {
      int refused = WSQL_AdmitQueryRequest(server, hub, &record, action, false);
      if (refused != 0) return refused;  // answered with its own page
      result = WSQL_RunQueryRequest(server, hub, &record, action);
    }
  }
  if (result != 0)
    server->returnError((HSV1_stc_t)kHttpStatusNotStarted, const_cast<char*>("Unable to start request."), result);
  return result;
}

extern "C" int WSQL_StartSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, char* text, unsigned long* length,
                                     WSQL_Request_t* record, char** action) {
  TRC_FUNC();
  if (!server || !record) return kStatusBadParameter;
  char* ownAction = nullptr;
  if (!action) action = &ownAction;
  int status = 0;
  int result = 0;
  char defaults[WSQL_DEFAULTS_BUFFER_SIZE];
  std::memset(defaults, 0, sizeof defaults);
  // The request's document lives as long as this call: on the stack.
  XSP_XML requestDocument;
  XSP_XML* document = &requestDocument;

  WSQL_SetRecordClient(record, server->getRequestClient());

  // The call as it came, for the gateway it may be forwarded to (the
  // parser works on the text itself).
  std::string posted;
  if (HDL1_Instance() != 0) posted.assign(text, *length);
  status = WSQL_ParseSoapRequest(server, hub, text, length, record, action, document);
  NoteForAccessLog(server, record, *action);
  // A persisted request of another gateway is resumed there.
  if (status == 0 && HDL1_Instance() != 0 &&
      WSQL_ForwardToHandleOwner(server, record, posted.data(), posted.size(), &result)) {
    return result;
  }

  if (status == 0 && record->hub) {
    WSQL_Hub* found = searchHubList(record->hub);
    if (!found) {
      clientError(server, "Invalid Hub Alias.");
      status = kHttpBadRequest;
    } else {
      hub = found;
    }
  }
  if (status == 0) {
    int rc = WSQL_EnsureHubPath(server, hub);
    if (rc != 0) {
      result = rc;
      status = kHttpBadRequest;
    }
  }
  unsigned method = record->methods & kMethodMask;
  noteForMetrics(record->methods, hub);
  if (status == 0 && method == 0) {
    TRC_PRINTF(TRC_ERROR, "Must specify a valid QX method in request.");
    clientError(server, "Invalid or missing QX method in string.");
    status = kHttpBadRequest;
  }
  if (status == 0) status = WSQL_AdmitSoapRequest(server, hub, record, *action);
  if (status == 0) status = checkMethod(server, hub, record, defaults, method);

  if (status == 0) {
    if (record->methods & kMetaMethods) {
      result = WSQL_RunMetaRequest(server, hub, document, record->methods);
    } else if (!record->table && method != kSQL) {
      TRC_PRINTF(TRC_ERROR, "Must specify a table with request.");
      clientError(server, "Invalid or missing object or table in request string.");
      status = kHttpBadRequest;
    } else if (!*action || ((record->methods & kAction) && !isRunnableAction(*action))) {
      TRC_PRINTF(TRC_ERROR, "Must specify a valid action with request.");
      clientError(server, "Invalid or missing action in query string.");
      status = kHttpBadRequest;
    } else {
      result = WSQL_RunSoapRequest(server, hub, record, *action);
    }
  }
  if (!server->isRequestErrorSet() && result != 0) {
    char message[64];
    std::snprintf(message, sizeof message, "Unable to start request (%d)", result);
    TRC_PRINTF(TRC_ERROR, "%s", message);
    server->setRequestError(false, message, nullptr, 0);
  }
  return result;
}
