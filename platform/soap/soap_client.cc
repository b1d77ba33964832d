/*
 * Posts a SOAP envelope to an endpoint once the endpoint has passed two checks: it must read as a
 * plain http or https URL, and it must begin with an allowed prefix. Send takes the verdict from a
 * per-thread memo, reads the limits from the environment and leaves the transfer to the HTTP
 * client. The C entry wraps Send and turns its string into a malloc'ed buffer.
 */
#include "platform/soap/soap_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/osl.h"
#include "platform/setting_ranges.h"
#include "platform/status.h"
#include "platform/trace.h"

namespace xsp_soap {
namespace {

long Setting(const XSP_SettingRange& range, long byDefault) {
  return OSL1_GetEnvInteger(range.name, byDefault, long(range.low), long(range.high));
}

// The casts matter: tolower is undefined for a negative char other than EOF, which bytes from 0x80
// up become where char is signed.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Reads the URL as the HTTP library will; a URL it reads differently from
// its text (user information before the host) is refused, so that the
// prefix check sees the host that is called.
bool WellFormedEndpoint(const std::string& endpoint, std::string* why) {
  for (char c : endpoint) {
    // Compared as unsigned, so that bytes from 0x80 up do not count as control characters where
    // char is signed.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      *why = "the endpoint holds a blank or a control character";
      return false;
    }
  }
  CURLU* url = curl_url();
  if (!url) {
    *why = "no memory to read the endpoint";
    return false;
  }
  bool ok = false;
  char* scheme = nullptr;
  char* user = nullptr;
  char* host = nullptr;
  // Each branch runs only when those before it found nothing wrong. The user test is the reverse
  // of its neighbours: CURLUE_OK means that a user was found, and that refuses the URL.
  if (curl_url_set(url, CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
    *why = "the endpoint is not a URL";
  } else if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
             (std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0)) {
    *why = "only http and https endpoints are called";
  } else if (curl_url_get(url, CURLUPART_USER, &user, 0) == CURLUE_OK) {
    *why = "the endpoint names a user";
  } else if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK || !*host) {
    *why = "the endpoint names no host";
  } else {
    ok = true;
  }
  // Parts the chain did not reach are still null, which curl_free accepts, so one clean-up serves
  // every outcome.
  curl_free(scheme);
  curl_free(user);
  curl_free(host);
  curl_url_cleanup(url);
  return ok;
}

// The last endpoint a thread checked, with the allow list it was checked
// against and the verdict. A route calls the same gateway again and again;
// reading its URL each time cost about a tenth of a routed request's own
// instructions. Either text changing checks afresh.
struct CheckedEndpoint {
  bool valid = false;
  std::string endpoint;
  std::string allowList;
  bool allowed = false;
  std::string why;
};
// One entry per thread, so no lock is needed; a thread that alternates between two endpoints
// checks afresh each time.
thread_local CheckedEndpoint tLastChecked;

bool EndpointAllowedMemo(const std::string& endpoint, const char* allowList, std::string* why) {
  CheckedEndpoint& last = tLastChecked;
  if (!last.valid || last.endpoint != endpoint || last.allowList != allowList) {
    // Invalid while the fields change: if a string copy throws, the next call does not take a
    // half-written entry for a verdict.
    last.valid = false;
    last.endpoint = endpoint;
    last.allowList = allowList;
    last.why.clear();
    last.allowed = EndpointAllowed(endpoint, last.allowList, &last.why);
    last.valid = true;
  }
  // The stored reason is copied out on each refusal, also a remembered one; when the endpoint is
  // allowed, why is left as it was.
  if (!last.allowed) *why = last.why;
  return last.allowed;
}

}  // namespace

bool EndpointAllowed(const std::string& endpoint, const std::string& allowList, std::string* why) {
  if (!WellFormedEndpoint(endpoint, why)) return false;
  for (const std::string& prefix : xsp_ranges::SplitList(allowList))
    if (StartsWithNoCase(endpoint, prefix)) return true;
  *why = "the endpoint is not in XSP_ROUTE_ALLOW";
  return false;
}

int Send(const std::string& endpoint, const char* envelope, size_t length, int hops, std::string* answer,
         std::string* why) {
  TRC_FUNC();
  // The allow list is read from the environment at each call and is part of the memo's key, so a
  // changed list takes effect at the next post.
  if (!EndpointAllowedMemo(endpoint, OSL1_GetEnv("XSP_ROUTE_ALLOW", kDefaultRouteAllow), why)) {
    TRC_PRINTF(TRC_ERROR, "Route to \"%.255s\" refused: %s", endpoint.c_str(), why->c_str());
    return kStatusBadParameter;
  }
  xsp_http::PostRequest request;
  request.url = endpoint;
  request.headers = {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"\"",
                     // The whole envelope goes at once, without waiting for a go-ahead.
                     "Expect:", std::string(kHopHeader) + ": " + std::to_string(hops)};
  request.body.assign(envelope, length);
  request.connectTimeoutSeconds = Setting(xsp_ranges::kRouteConnectTimeout, kDefaultConnectTimeoutSeconds);
  request.timeoutSeconds = Setting(xsp_ranges::kRouteTimeout, kDefaultTimeoutSeconds);
  request.maxAnswer = static_cast<size_t>(Setting(xsp_ranges::kRouteMaxAnswer, kDefaultMaxAnswer));
  request.reuseThreadClient = true;
  xsp_http::PostAnswer reply;
  if (!xsp_http::Post(request, &reply, why)) {
    TRC_PRINTF(TRC_ERROR, "Route to \"%.255s\" failed: %s", endpoint.c_str(), why->c_str());
    return kStatusIoError;
  }
  *answer = std::move(reply.body);
  return kStatusOk;
}

}  // namespace xsp_soap

int XSP1_SoapRequest(const char* endpoint, const char* envelope, uint32_t length, char** answer,
                     uint32_t* answerLength, uint32_t /*flags*/) {
  if (!endpoint || !envelope || !answer || !answerLength) return kStatusBadParameter;
  std::string text, why;
  // The reason is not passed on to the C caller; Send has already traced it.
  int rc = xsp_soap::Send(endpoint, envelope, length, 1, &text, &why);
  if (rc != 0) return rc;
  // The length goes out in 32 bits, so a longer answer is refused here instead of being cut by the
  // cast below.
  if (text.size() > UINT32_MAX) return kStatusNoMemory;
  // The extra byte holds the NUL and also keeps the size above zero for an empty answer, so a null
  // result can only mean no memory.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return kStatusNoMemory;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *answer = copy;
  *answerLength = static_cast<uint32_t>(text.size());
  return kStatusOk;
}
