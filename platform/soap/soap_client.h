// The gateway's SOAP client: an envelope posted to another gateway, its
// whole answer handed back. Only endpoints the operator allows are called
// (XSP_ROUTE_ALLOW), each post has a connect and a total time-out and a
// bound on the answer, and redirects are never followed. A thread keeps its
// client between posts, so repeated routes to one gateway reuse the
// connection.
//
// Settings, read at each post:
//   XSP_ROUTE_ALLOW            endpoint URL prefixes allowed, separated by
//                              blanks or commas (default: the loopback
//                              gateways "http://127.0.0.1:" and "http://localhost:")
//   XSP_ROUTE_CONNECT_TIMEOUT  seconds to wait for the connection (default 5)
//   XSP_ROUTE_TIMEOUT          seconds for the whole exchange (default 30)
//   XSP_ROUTE_MAX_ANSWER       bytes an answer may have (default 16 MiB)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace xsp_soap {

// Every forwarded request says how many gateways it has passed through in
// this header; a gateway forwards nothing that has passed kMaxHops already,
// so that gateways routing to each other cannot loop.
constexpr char kHopHeader[] = "X-XSP-Hops";
constexpr int kMaxHops = 4;

constexpr char kDefaultRouteAllow[] = "http://127.0.0.1: http://localhost:";
constexpr long kDefaultConnectTimeoutSeconds = 5;
constexpr long kDefaultTimeoutSeconds = 30;
constexpr long kDefaultMaxAnswer = 16L << 20;

// True when endpoint is an http or https URL without user information that
// begins with one of the allowed prefixes; false with the reason otherwise.
bool EndpointAllowed(const std::string& endpoint, const std::string& allowList, std::string* why);

// Posts the envelope (text/xml) to endpoint with hops in the hop header:
// the gateways the request has passed through, this one included.
// 0 with the answer, whatever its HTTP status; 6 when the endpoint is
// refused, 8 when no whole answer came; *why says which and why.
int Send(const std::string& endpoint, const char* envelope, size_t length, int hops, std::string* answer,
         std::string* why);

}  // namespace xsp_soap

extern "C" {
// The SOAP client's plain entry: posts length bytes of envelope to endpoint
// as its first hop. 0 with *answer (NUL-ended,
// released with free) and *answerLength; non-zero as Send, with nothing
// handed out. flags is accepted and means nothing to this client.
int XSP1_SoapRequest(const char* endpoint, const char* envelope, uint32_t length, char** answer,
                     uint32_t* answerLength, uint32_t flags);
}
