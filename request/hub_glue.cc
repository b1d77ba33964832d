// The request entry's use of the hub: its shared path, its validation mode,
// its node id, and the hook through which sub-request methods run.
#include <atomic>
#include <cstdio>
#include <string>

#include "dataserver/sql_request.h"
#include "http/adapter/http_server.h"
#include "hub/hub.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/record_access.h"
#include "request/request_runner.h"

int WSQL_EnsureHubPath(WSQL_HttpServer* server, WSQL_Hub* hub) {
  TRC_FUNC();
  if (!hub) {
    server->setRequestError(true, "Unable to contact RVN server.", nullptr, 0);
    return kStatusNotFound;
  }
  const char* path = hub->getServerPath();
  if (path && *path) return 0;
  DS_SQLRequest* request = new DS_SQLRequest(hub, nullptr);
  request->useGlobalPath();
  int rc = request->login(0);
  delete request;
  if (rc == 0) return 0;
  if (rc == kStatusNoNls && !hub->isHubNLS())
    server->setRequestError(true, "HUB Version is incompatible.", hub->getRVNName(), 0);
  else
    server->setRequestError(true, "Unable to contact RVN server.", nullptr, 0);
  TRC_PRINTF(TRC_ERROR, "Unable to contact hub %s, status %d", hub->getRVNName(), rc);
  return rc;
}

bool WSQL_HubValidatesUsers(WSQL_Hub* hub) { return hub && hub->getValidate() == WSQL_VALIDATE_ON; }

int WSQL_ResolveHubValidation(WSQL_Hub* hub) {
  TRC_FUNC();
  if (!hub) return 0;
  if (hub->getValidate() != WSQL_VALIDATE_UNKNOWN) return 0;
  // Another thread may have set the path and not yet learnt the mode; a
  // log-on over the shared path waits for it under the hub lock, or learns
  // the mode itself.
  DS_SQLRequest request(hub, nullptr);
  request.useGlobalPath();
  int rc = request.login(0);
  if (rc == 0 && hub->getValidate() == WSQL_VALIDATE_UNKNOWN) rc = kStatusNotFound;
  return rc;
}

std::string WSQL_HubNodeID(WSQL_Hub* hub) {
  const char* id = hub ? hub->getNodeID() : nullptr;
  return id ? id : "";
}

namespace {
// Installed at start-up and read by request threads.
std::atomic<WSQL_MetaRequestRunner> gMetaRunner{nullptr};

const char* metaName(uint32_t methods) {
  if (methods & WSQL_M_EMAIL) return "QX_EMail";
  if (methods & WSQL_M_EXPORT) return "QX_Export";
  if (methods & WSQL_M_REDIRECT) return "QX_Redirect";
  return "QX_Execute";
}
}  // namespace

void WSQL_SetMetaRequestRunner(WSQL_MetaRequestRunner runner) { gMetaRunner.store(runner); }

int WSQL_RunMetaRequest(WSQL_HttpServer* server, WSQL_Hub* hub, XSP_XML* document, uint32_t methods) {
  TRC_FUNC();
  if (WSQL_MetaRequestRunner runner = gMetaRunner.load()) return runner(server, hub, document, methods);
  char message[96];
  std::snprintf(message, sizeof message, "Method %s is not available yet on this gateway.", metaName(methods));
  TRC_PRINTF(TRC_ERROR, "%s", message);
  server->setRequestError(true, message, nullptr, 0);
  return kHttpBadRequest;
}
