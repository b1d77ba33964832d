/*
 * Reads this gateway's instance and its peers at start, and later relays a call on a request
 * handle to the gateway whose instance the handle's number carries. Setup builds the peer map
 * aside and swaps it in under the lock only after the checks have passed, so a failed setup leaves
 * the earlier map in place. Forwarding finds the owner from the handle, copies its base URL under
 * the same lock and posts after releasing it. Once another instance is known to own the handle,
 * the call is answered here, by the relayed answer or by a refusal.
 */
#include "request/peer_forward.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/hdl/hdl1.h"
#include "platform/http_client.h"
#include "platform/mutex.h"
#include "platform/osl.h"
#include "platform/parse_number.h"
#include "platform/setting_ranges.h"
#include "platform/soap/soap_client.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace {

// A forwarded call carries the outbound client's hop header: the gateway it
// reaches answers it itself and never forwards it again, so that two
// gateways whose settings disagree cannot post a call back and forth.
// Peers are called under the outbound client's rules: only endpoints in
// XSP_ROUTE_ALLOW, its time-out and its bound on the answer. The post
// itself goes through the HTTP client, which, unlike the SOAP client's,
// carries the caller's Authorization header and hands back the answer's
// HTTP status, both of which the relayed call needs.
std::string RouteAllowList() { return OSL1_GetEnv("XSP_ROUTE_ALLOW", xsp_soap::kDefaultRouteAllow); }
long RouteSetting(const XSP_SettingRange& range, long byDefault) {
  return OSL1_GetEnvInteger(range.name, byDefault, long(range.low), long(range.high));
}

xsp::Mutex gPeersMutex;
std::map<unsigned, std::string> gPeers GUARDED_BY(gPeersMutex);  // instance -> base URL without the trailing "/"

bool ParsePeers(const std::string& text, unsigned own, std::map<unsigned, std::string>* peers, std::string* error) {
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    std::string entry = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    at = comma == std::string::npos ? text.size() : comma + 1;
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    int instance = 0;
    if (eq == std::string::npos ||
        XSP_ParseInt(entry.substr(0, eq).c_str(), 1, int(HDL1_MAX_INSTANCE), &instance) != 0) {
      *error = "XSP_PEERS: \"" + entry + "\" is not INSTANCE=URL with an instance from 1 to " +
               std::to_string(HDL1_MAX_INSTANCE);
      return false;
    }
    std::string url = entry.substr(eq + 1);
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0) {
      *error = "XSP_PEERS: the URL of instance " + std::to_string(instance) + " is not http:// or https://";
      return false;
    }
    while (!url.empty() && url.back() == '/') url.pop_back();
    // An own entry could never be used, since forwarding returns before the lookup when the owner
    // is this instance.
    if (unsigned(instance) == own) {
      *error = "XSP_PEERS names this gateway's own instance " + std::to_string(instance);
      return false;
    }
    std::string why;
    // Checked at setup so that a peer outside the allowlist is reported at start and not at the
    // first forwarded call.
    if (!xsp_soap::EndpointAllowed(url, RouteAllowList(), &why)) {
      *error = "XSP_PEERS: instance " + std::to_string(instance) + " at " + url + " cannot be called: " + why;
      return false;
    }
    // emplace leaves an existing entry untouched and reports false, which is how a repeated
    // instance shows.
    if (!peers->emplace(unsigned(instance), url).second) {
      *error = "XSP_PEERS names instance " + std::to_string(instance) + " twice";
      return false;
    }
  }
  return true;
}

// Only traces and records the error; the caller still sets *result and returns true.
void Refuse(WSQL_HttpServer* server, const std::string& message) {
  TRC_FUNC();
  TRC_PRINTF(TRC_ERROR, "%s", message.c_str());
  server->setRequestError(true, message.c_str(), nullptr, 0);
}

}  // namespace

extern "C" int WSQL_SetUpPeers(char* error, size_t size) {
  std::string why;
  const char* instanceText = OSL1_GetEnv("XSP_INSTANCE", "");
  int instance = 0;
  // Unset or empty leaves instance at 0, the same as writing 0.
  if (instanceText && *instanceText &&
      XSP_ParseInt(instanceText, 0, int(HDL1_MAX_INSTANCE), &instance) != 0) {
    why = "XSP_INSTANCE must be a number from 0 to " + std::to_string(HDL1_MAX_INSTANCE);
  }
  std::map<unsigned, std::string> peers;
  const char* peerText = OSL1_GetEnv("XSP_PEERS", "");
  if (why.empty() && peerText && *peerText) {
    if (instance == 0) why = "XSP_PEERS needs XSP_INSTANCE, this gateway's own instance";
    else ParsePeers(peerText, unsigned(instance), &peers, &why);
  }
  // Comes after the parsing, so that bad settings leave the handle range unchanged. It also runs
  // for instance 0.
  if (why.empty() && HDL1_SetInstance(unsigned(instance)) != 0)
    why = "XSP_INSTANCE is set after request handles were handed out";
  if (!why.empty()) {
    // A message longer than the buffer is cut and still terminated. Without a buffer only the
    // status tells of the failure.
    if (error && size) snprintf(error, size, "%s", why.c_str());
    return kStatusBadParameter;
  }
  xsp::MutexLock g(&gPeersMutex);
  // The lock is released before peers is destroyed, so the old map is freed outside it.
  gPeers.swap(peers);
  return 0;
}

bool WSQL_ForwardToHandleOwner(WSQL_HttpServer* server, const WSQL_Request_t* record, const char* body,
                               unsigned long length, int* result) {
  const unsigned own = HDL1_Instance();
  if (own == 0 || !record->requestHandle) return false;
  int64_t handle = 0;
  // A handle that is not a number in range has no owner to find, so the call is not forwarded.
  if (XSP_ParseInteger(record->requestHandle, 1, HDL1_MAX_ALIAS, 0, &handle) != 0) return false;
  const unsigned owner = HDL1_InstanceOf(uint32_t(handle));
  if (owner == own || owner == 0) return false;
  TRC_FUNC();
  const std::string what = "request handle " + std::to_string(handle) + " (instance " + std::to_string(owner) + ")";
  // Any non-empty hop value ends the chain. If instance 2 posts a call to 3 and 3 reads the owner
  // as 4, then 3 refuses instead of posting on.
  const char* hops = server->getRequestHeader(HSV1_HDR_XSP_HOPS);
  if (hops && *hops) {
    Refuse(server, "The gateway that holds " + what + " is not this one, which was named as its holder.");
    *result = kHttpBadRequest;
    return true;
  }
  std::string base;
  {
    // The URL is copied out so that the lock is not held during a slow post.
    xsp::MutexLock g(&gPeersMutex);
    auto it = gPeers.find(owner);
    if (it != gPeers.end()) base = it->second;
  }
  if (base.empty()) {
    Refuse(server, "The gateway that holds " + what + " is unknown.");
    *result = kHttpBadRequest;
    return true;
  }
  xsp_http::PostRequest post;
  const char* path = server->getPathInfo();
  post.url = base + (path && *path == '/' ? path : "/");
  const char* type = server->getRequestHeader(HSV1_HDR_CONTENT_TYPE);
  post.headers.push_back(std::string("Content-Type: ") + (type && *type ? type : "text/xml"));
  post.headers.push_back(std::string(xsp_soap::kHopHeader) + ": 1");
  if (const char* authorization = server->getRequestHeader(HSV1_HDR_AUTHORIZATION))
    if (*authorization) post.headers.push_back(std::string("Authorization: ") + authorization);
  // The owner counts failed logons against the client, not this gateway.
  const std::string forwardedFor = server->forwardedForChain();
  // A line break in the chain would begin another header line. Such a chain is left out and the
  // call still goes ahead.
  if (!forwardedFor.empty() && forwardedFor.find_first_of("\r\n") == std::string::npos)
    post.headers.push_back("X-Forwarded-For: " + forwardedFor);
  if (const char* id = server->getRequestId())
    if (*id) post.headers.push_back(std::string("X-Request-Id: ") + id);
  // The explicit length keeps a body that contains zero bytes whole.
  post.body.assign(body, length);
  post.timeoutSeconds = RouteSetting(xsp_ranges::kRouteTimeout, xsp_soap::kDefaultTimeoutSeconds);
  post.maxAnswer = size_t(RouteSetting(xsp_ranges::kRouteMaxAnswer, xsp_soap::kDefaultMaxAnswer));
  std::string why;
  // Setup checked only the base URL; this checks the full one, whose path comes from the request.
  if (!xsp_soap::EndpointAllowed(post.url, RouteAllowList(), &why)) {
    Refuse(server, "The gateway that holds " + what + " may not be called.");
    // The URL and the reason go to the trace, while the client's message names only the handle and
    // instance.
    TRC_PRINTF(TRC_ERROR, "Forwarding to %s refused: %s", post.url.c_str(), why.c_str());
    *result = kHttpBadRequest;
    return true;
  }
  xsp_http::PostAnswer answer;
  std::string error;
  if (!xsp_http::Post(post, &answer, &error)) {
    Refuse(server, "The gateway that holds " + what + " cannot be reached.");
    TRC_PRINTF(TRC_ERROR, "Forwarding to %s failed: %s", post.url.c_str(), error.c_str());
    *result = kHttpBadRequest;
    return true;
  }
  TRC_PRINTF(TRC_FLOW, "Call on %s answered by %s with HTTP %ld", what.c_str(), post.url.c_str(), answer.status);
  // The peer's status travels with its body, and *result is 0 whatever that status is, because the
  // relay itself succeeded.
  server->setRelayedAnswer(answer.status, answer.body);
  *result = 0;
  return true;
}
