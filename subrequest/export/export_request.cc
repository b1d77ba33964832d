#include "subrequest/export/export_request.h"

#include "platform/trace.h"

WSQL_ExportRequest::WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document) {}

WSQL_ExportRequest::~WSQL_ExportRequest() = default;

int WSQL_ExportRequest::initOnce() { return 0; }

// Exporting is not built yet: the method answers a client fault that says
// so, before any sub-request runs.
int WSQL_ExportRequest::parseXML() {
  TRC_FUNC();
  return clientFault("Method QX_Export is not available yet on this gateway.");
}

int WSQL_ExportRequest::setupOutput() { return WSQL_MetaRequest::setupOutput(); }

int WSQL_ExportRequest::processResults() { return 0; }
