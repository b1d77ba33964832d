// QX_Redirect: forwards the requests of a document to other gateways, as
// the SOAP method and as a "QX_Redirect" sub-request of any meta request.
#pragma once

#include "subrequest/meta/meta_request.h"

class WSQL_RouteRequest : public WSQL_MetaRequest {
 public:
  WSQL_RouteRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_RouteRequest() override;

  int parseXML() override;
  int retrieveData() override;
  int processResults() override;

  // Forwards the document's request (a "QX_Redirect" sub-request: the
  // element with its endpoint and envelope). The forwarded answer goes to
  // the output.
  int routeRequest();
};
