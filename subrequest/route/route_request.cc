#include "subrequest/route/route_request.h"

#include "platform/trace.h"

namespace {
const char kNotYet[] = "Method QX_Redirect is not available yet on this gateway.";
}

WSQL_RouteRequest::WSQL_RouteRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document) {}

WSQL_RouteRequest::~WSQL_RouteRequest() = default;

// Forwarding is not built yet: the method and the sub-request answer a
// client fault that says so.
int WSQL_RouteRequest::parseXML() {
  TRC_FUNC();
  return clientFault(kNotYet);
}

int WSQL_RouteRequest::retrieveData() { return routeRequest(); }

int WSQL_RouteRequest::processResults() { return 0; }

int WSQL_RouteRequest::routeRequest() {
  TRC_FUNC();
  return clientFault(kNotYet);
}
