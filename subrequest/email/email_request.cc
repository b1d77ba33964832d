#include "subrequest/email/email_request.h"

#include "platform/trace.h"

WSQL_EMailRequest::WSQL_EMailRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document) {}

WSQL_EMailRequest::~WSQL_EMailRequest() = default;

// Mailing is not built yet: the method answers a client fault that says so,
// before any sub-request runs.
int WSQL_EMailRequest::parseXML() {
  TRC_FUNC();
  return clientFault("Method QX_EMail is not available yet on this gateway.");
}

int WSQL_EMailRequest::insertRequestData() { return 0; }

int WSQL_EMailRequest::processResults() { return 0; }
