#include "subrequest/execute/execute_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "hub/hub_registry.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/record/request_record.h"
#include "request/request_entry.h"
#include "request/request_runner.h"
#include "subrequest/execute/contained_file.h"

namespace {

// How deep this thread is inside stored requests; an execute that names
// itself, directly or through other files, ends at the bound.
thread_local int tExecuteDepth = 0;

class ExecuteDepth {
 public:
  ExecuteDepth() { ++tExecuteDepth; }
  ~ExecuteDepth() { --tExecuteDepth; }
  ExecuteDepth(const ExecuteDepth&) = delete;
  ExecuteDepth& operator=(const ExecuteDepth&) = delete;
};

int ClientFault(WSQL_HttpServer* server, const char* text, const char* detail) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ERROR, "%s %.255s", text, detail ? detail : "");
  server->setRequestError(true, text, detail, 0);
  return kStatusNotFound;
}

// Runs the stored request the current element of document names.
int ExecuteNamedFile(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document) {
  TRC_FUNC();
  XSP_DOMNode* node = document->getCurrentNode();
  const char* name = node ? node->getValue() : nullptr;
  if (!name || !*name) return ClientFault(server, "Execute filename missing.", nullptr);
  if (tExecuteDepth >= kMaxExecuteNesting) return ClientFault(server, "Execute nesting too deep (at most 8).", nullptr);

  // The detail names at most this much of what the client sent.
  std::string shown(name, std::min<size_t>(std::strlen(name), 255));
  std::string path;
  std::string text;
  if (!WSQL_ContainedFilePath(WSQL_GetFileDirectory(), name, &path) || !xsp_fs::ReadWholeFile(path.c_str(), &text))
    return ClientFault(server, "Unable to open or read execute file.", shown.c_str());

  ExecuteDepth depth;
  WSQL_Request_t record;
  std::memset(&record, 0, sizeof record);
  char* action = nullptr;
  unsigned long length = text.size();
  return WSQL_StartSoapRequest(server, hub, &text[0], &length, &record, &action);
}

const char* NotBuiltName(uint32_t methods) {
  if (methods & WSQL_M_EMAIL) return "QX_EMail";
  if (methods & WSQL_M_EXPORT) return "QX_Export";
  if (methods & WSQL_M_REDIRECT) return "QX_Redirect";
  return nullptr;
}

}  // namespace

int WSQL_RunSubRequestMethod(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods) {
  TRC_FUNC();
  if (const char* name = NotBuiltName(methods)) {
    char message[96];
    std::snprintf(message, sizeof message, "Method %s is not available yet on this gateway.", name);
    TRC_PRINTF(TRC_ERROR, "%s", message);
    server->setRequestError(true, message, nullptr, 0);
    return kHttpBadRequest;
  }
  if (document->testElement("filename") != 0)
    return ClientFault(server, "Execute filename tag missing.", nullptr);
  return ExecuteNamedFile(server, hub, document);
}

namespace {
// The gateway library is linked whole, so this runs when it is loaded,
// before any request thread starts.
struct InstallRunner {
  InstallRunner() { WSQL_SetMetaRequestRunner(WSQL_RunSubRequestMethod); }
} gInstallRunner;
}  // namespace
