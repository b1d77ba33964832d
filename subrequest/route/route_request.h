// QX_Redirect: forwards SOAP envelopes to other gateways and writes the
// body of each answer into its own output, so that one call gathers the
// results of several gateways. As the SOAP method, each "request" element
// of the document names one target; as a "QX_Redirect" sub-request of any
// meta request, the element itself does. A routed element carries the
// target in its attribute "endpoint", an optional "id", and the envelope to
// send as its child "SOAP-ENV:Envelope".
//
// Endpoints are called through the SOAP client (platform/soap), which
// calls only those XSP_ROUTE_ALLOW allows. A forwarded request carries the
// number of gateways it has passed; a request that has passed
// xsp_soap::kMaxHops gateways already is not forwarded again.
//
// Every failure is recorded as a client fault and the following elements
// still run.
#pragma once

#include <string>

#include "subrequest/meta/meta_request.h"

class WSQL_RouteRequest : public WSQL_MetaRequest {
 public:
  WSQL_RouteRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document);
  ~WSQL_RouteRequest() override;

  // Nothing of its own to read. 0.
  int parseXML() override;
  // Forwards each "request" element in order. 0, or 400 when the output
  // passed its bound.
  int retrieveData() override;
  // The answers are in the output already. 0.
  int processResults() override;

  // Forwards the document's current element. Always 0: failures are
  // recorded on the connection.
  int routeRequest();

 private:
  // The one place a route is found to have failed: records the fault.
  void routeFailed(const char* message, const std::string& detail);
  // The gateways the request being answered has passed; -1 when the hop
  // header is not a number.
  int hopsSoFar();
};
