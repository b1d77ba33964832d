/*
 * Sends the SOAP envelope held in a routed element to the endpoint the element names and appends
 * the content of the answer's body to the server's output buffer. retrieveData walks the elements
 * and hands the current one to routeRequest, which checks endpoint, envelope and hop count before
 * it sends. routeFailed records a fault on the server while routeRequest still returns 0, so the
 * walk goes on. As answers are written while they arrive, parseXML and processResults have nothing
 * to do.
 */
#include "subrequest/route/route_request.h"

#include <cstdio>
#include <string>

#include "foundation/xml/xml_document.h"
#include "http/adapter/http_server.h"
#include "http/metrics/metrics.h"
#include "platform/hsv/hsv1.h"
#include "platform/parse_number.h"
#include "platform/soap/soap_client.h"
#include "platform/status.h"
#include "platform/trace.h"
#include "subrequest/route/answer_body.h"

namespace {
const char kNoEndpoint[] = "No endpoint attribute specified for QX_Redirect request.";
const char kNoEnvelope[] = "Unable to redirect SOAP request - SOAP-ENV:Envelope element missing.";
const char kNotRedirected[] = "Unable to redirect SOAP request.";

// A client's endpoint shown in a detail or trace: at most this much.
std::string Shown(const char* endpoint) {
  std::string text(endpoint);
  // Only the shown copy is cut, to 255 bytes; Send gets the full endpoint.
  if (text.size() > 255) text.resize(255);
  return text;
}
}  // namespace

WSQL_RouteRequest::WSQL_RouteRequest(WSQL_Hub* hub, WSQL_HttpServer* server, XSP_XML* document)
    : WSQL_MetaRequest(hub, server, document) {}

WSQL_RouteRequest::~WSQL_RouteRequest() = default;

int WSQL_RouteRequest::parseXML() { return 0; }

int WSQL_RouteRequest::processResults() { return 0; }

void WSQL_RouteRequest::routeFailed(const char* message, const std::string& detail) {
  TRC_FUNC();
  xsp_metrics::CountMetaFailure("route");
  TRC_PRINTF(TRC_ERROR, "%s %s", message, detail.c_str());
  server->setRequestError(true, message, detail.empty() ? nullptr : detail.c_str(), 0);
}

int WSQL_RouteRequest::hopsSoFar() {
  const char* header = server->getRequestHeader(HSV1_HDR_XSP_HOPS);
  // A missing or empty header counts as 0 hops: the request comes straight from a client.
  if (!header || !*header) return 0;
  int hops = 0;
  // Text that does not parse gives -1, which routeRequest refuses; taking it as 0 would restart
  // the count.
  if (XSP_ParseInt(header, 0, 1000000, &hops) != 0) return -1;
  return hops;
}

int WSQL_RouteRequest::retrieveData() {
  TRC_FUNC();
  int count = 0;
  if (document->getArray("request", &count) != 0) return 0;
  // Checked before the loop, so a request over the limit forwards nothing at all.
  if (count > WSQL_MetaMaxRequests()) {
    char message[96];
    std::snprintf(message, sizeof message, "Too many sub-requests in meta request (at most %d).",
                  WSQL_MetaMaxRequests());
    return clientFault(message);
  }
  do {
    if (routeRequest() != 0) break;
    // Tested after an element has run, so the output can pass its bound by that one answer before
    // the walk stops.
    if (outputTooLarge()) return kHttpBadRequest;
  } while (document->nextNode() == 0);
  return 0;
}

int WSQL_RouteRequest::routeRequest() {
  TRC_FUNC();
  XSP_DOMNode* element = document->getCurrentNode();
  char* endpoint = nullptr;
  if (!element || element->getAttributeCount() == 0 || element->getAttribute("endpoint", &endpoint) != 0 ||
      !endpoint) {
    routeFailed(kNoEndpoint, std::string());
    return 0;
  }
  char* id = nullptr;
  element->getAttribute("id", &id);  // read, as a routed element may carry it; not used

  if (document->testElementImmediate("SOAP-ENV:Envelope") != 0) {
    routeFailed(kNoEnvelope, std::string());
    return 0;
  }
  // The envelope is sent as rebuilt from the tree: no comments, no XML
  // declaration, values escaped as the tree writes them.
  XSP_XML* envelope = document->createFragment();
  char* text = nullptr;
  int length = 0;
  if (!envelope || envelope->extractDocumentXML(&text, &length) != 0 || !text) return 0;

  const std::string shown = Shown(endpoint);
  int hops = hopsSoFar();
  // This check ends a loop of gateways that forward to each other. With a limit of 4, a request
  // arriving with 3 is sent on with 4, and the next gateway refuses it.
  if (hops < 0 || hops >= xsp_soap::kMaxHops) {
    char why[96];
    std::snprintf(why, sizeof why, "the request has passed through %d gateways already", xsp_soap::kMaxHops);
    routeFailed(kNotRedirected, shown + ": " + (hops < 0 ? "the hop count of the request is not a number" : why));
    return 0;
  }

  TRC_PRINTF(TRC_FLOW, "Route to \"%s\"", shown.c_str());
  std::string answer, why;
  int rc = xsp_soap::Send(endpoint, text, static_cast<size_t>(length), hops + 1, &answer, &why);
  if (rc == kStatusBadParameter) {
    // Refused here, nothing sent: the detail says why.
    routeFailed(kNotRedirected, shown + ": " + why);
    return 0;
  }
  // For other failures the detail is the endpoint alone, without the text in why.
  if (rc != 0) {
    routeFailed(kNotRedirected, shown);
    return 0;
  }
  size_t start = 0, bodyLength = 0;
  WSQL_FindAnswerBody(answer.data(), answer.size(), &start, &bodyLength);
  // An empty SOAP body gives length 0 and adds nothing to the output.
  if (bodyLength > 0 && server->getBuffer()) server->getBuffer()->append(answer.data() + start, bodyLength);
  // The precision is needed as well as the cap: the answer runs on past the body with its closing
  // tags.
  TRC_PRINTF(TRC_DETAIL, "SOAP Response:\n%.*s", static_cast<int>(bodyLength > 4096 ? 4096 : bodyLength),
             answer.data() + start);
  return 0;
}
