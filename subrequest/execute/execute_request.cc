/*
 * Loads a stored SOAP text and starts it as a request of its own on the current server and hub.
 * parseXML leaves the document positioned on the filename element, and executeRequest takes the
 * file name from whatever element is current. A per-thread counter bounds stored requests that
 * execute others.
 */
#include "subrequest/execute/execute_request.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/request_entry.h"

namespace {

// How deep this thread is inside stored requests; an execute that names
// itself, directly or through other files, ends at the bound.
thread_local int tExecuteDepth = 0;

// Counts one level for as long as it lives, so a return or an exception undoes it. A copy would
// decrement without having incremented, hence no copying.
class ExecuteDepth {
 public:
  ExecuteDepth() { ++tExecuteDepth; }
  ~ExecuteDepth() { --tExecuteDepth; }
  ExecuteDepth(const ExecuteDepth&) = delete;
  ExecuteDepth& operator=(const ExecuteDepth&) = delete;
};

}  // namespace

WSQL_ExecuteRequest::WSQL_ExecuteRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document) {}

WSQL_ExecuteRequest::~WSQL_ExecuteRequest() = default;

int WSQL_ExecuteRequest::parseXML() {
  TRC_FUNC();
  if (document->testElement("filename") != 0) {
    clientFault("Execute filename tag missing.");
    return kStatusNotFound;
  }
  return 0;
}

int WSQL_ExecuteRequest::retrieveData() { return executeRequest(); }

int WSQL_ExecuteRequest::processResults() { return 0; }

int WSQL_ExecuteRequest::executeRequest() {
  TRC_FUNC();
  XSP_DOMNode* node = document->getCurrentNode();
  const char* name = node ? node->getValue() : nullptr;
  if (!name || !*name) {
    clientFault("Execute filename missing.");
    return kStatusNotFound;
  }
  // Checked before this call adds its own level: the first execute sees 0 and the eighth sees 7,
  // so both run, while a ninth sees 8 and is refused.
  if (tExecuteDepth >= kMaxExecuteNesting) return clientFault("Execute nesting too deep (at most 8).");

  char* text = nullptr;
  uint32_t length = 0;
  if (readFile(name, &text, &length) != 0 || !text) {
    // The detail names at most this much of what the client sent.
    std::string shown(name, std::min<size_t>(std::strlen(name), 255));
    clientFault("Unable to open or read execute file.", shown.c_str());
    return kStatusNotFound;
  }
  // The entry reads this buffer, so it must stay owned until that call returns.
  std::unique_ptr<char[]> owned(text);
  ExecuteDepth depth;
  WSQL_ClearRequestRecord(&requestRecord);
  char* storedAction = nullptr;
  unsigned long textLength = length;
  return WSQL_StartSoapRequest(server, hub, text, &textLength, &requestRecord, &storedAction);
}
