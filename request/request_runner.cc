// Runs checked requests through the request engine: a SOAP request (new, or
// a persisted one resumed by its handle) and a query-string request.
#include "request/request_runner.h"

#include <cstdint>

#include "engine/request.h"
#include "http/adapter/http_server.h"
#include "platform/hdl/hdl1.h"
#include "platform/parse_number.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "request/record/request_record.h"

int WSQL_RunSoapRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* action) {
  TRC_FUNC();
  WSQL_Request* request = nullptr;
  int result = 0;
  if (record->requestHandle) {
    // A handle that is no number in the handle range names no request,
    // like one that expired: the call starts a request of its own.
    int64_t handle = 0;
    WSQL_Locate outcome = WSQL_Locate::UNKNOWN;
    if (XSP_ParseInteger(record->requestHandle, 1, HDL1_MAX_ALIAS, 0, &handle) == 0)
      request = WSQL_Request::locateRequest((unsigned)handle, server, record, &outcome);
    if (outcome == WSQL_Locate::IN_USE) {
      server->setRequestError(true, "Request handle is in use.", nullptr, 0);
      return kHttpBadRequest;
    }
    if (request) {
      bool resumed = true;
      if (request->getType() & WSQL_F_INPUT_MARKERS) {
        if (record->numValues == 0 && record->numFilters == 0) {
          server->setRequestError(true, "Invalid or missing updates to resume request.", nullptr, 0);
          resumed = false;
        } else {
          result = request->buildInput(record);
        }
      }
      if (resumed && result == 0) {
        result = request->Fetch(action, true);
        if (result == 0) result = request->Process(action);
      }
    }
  }
  if (!request) {
    request = new WSQL_Request(hub, server);
    result = request->InitReq(record, action);
    if (result == 0) result = request->Start();
    if (result == 0) result = request->Fetch(action, true);
    if (result == 0) result = request->Process(action);
  }
  if (request->isPersisted() && result == 0) {
    request->deactiveRequest();
  } else {
    request->Done(result);
    delete request;
  }
  return result;
}

int WSQL_RunQueryRequest(WSQL_HttpServer* server, WSQL_Hub* hub, WSQL_Request_t* record, char* action) {
  TRC_FUNC();
  WSQL_Request* request = new WSQL_Request(hub, server);
  int result = request->InitReq(record, action);
  if (result == 0) result = request->Start();
  if (result != 0) {
    request->Done(result);
    delete request;
    return result;
  }
  request->WriteResponse();
  if (request->isPersisted()) {
    request->deactiveRequest();
  } else {
    request->Done(0);
    delete request;
  }
  return 0;
}
