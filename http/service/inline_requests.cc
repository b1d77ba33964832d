#include "http/service/inline_requests.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// The handed-over requests that are not reads, from the filter's verdict
// to the end of their callback, by their request (the layer passes the
// same one to the filter and to the callback). A hand-over the HTTP layer
// cannot make (no thread takes it) never reaches the callback and stays
// listed until its request's place is used again: reads are meanwhile
// handed over too, as without a filter.
std::mutex g_handedOverLock;
std::vector<const HSV1_request_struct*> g_handedOver;  // guarded by g_handedOverLock
std::atomic<int> g_handedOverCount{0};

bool IsNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

// The name of the element that starts at text[at] ('<'), or empty when
// the markup there is not an element start (a comment, a declaration, an
// end tag).
std::string_view ElementNameAt(std::string_view text, size_t at) {
  size_t from = at + 1;
  size_t to = from;
  while (to < text.size() && IsNameByte(text[to])) ++to;
  if (to == from || to == text.size()) return {};
  char after = text[to];
  if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\r' && after != '\n')
    return {};
  return text.substr(from, to - from);
}

std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

bool WSQL_SoapMethodIs(const char* body, uint32_t length, const char* method) {
  if (!body || !method) return false;
  std::string_view text(body, length);
  bool inBody = false;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    // Markup that may hold a '<' of its own is skipped whole; a document
    // type declaration is not worth reading here, so such a request is
    // simply handed over.
    size_t skipTo = std::string_view::npos;
    if (text.compare(at, 4, "<!--") == 0)
      skipTo = text.find("-->", at + 4);
    else if (text.compare(at, 9, "<![CDATA[") == 0)
      skipTo = text.find("]]>", at + 9);
    else if (text.compare(at, 2, "<?") == 0)
      skipTo = text.find("?>", at + 2);
    else if (text.compare(at, 2, "<!") != 0)
      skipTo = at;
    if (skipTo == std::string_view::npos) return false;
    if (skipTo != at) {
      at = skipTo;
      continue;
    }
    std::string_view name = ElementNameAt(text, at);
    if (name.empty()) continue;
    if (inBody) return LocalName(name) == method;
    inBody = LocalName(name) == "Body";
  }
  return false;
}

extern "C" int WSQL_RequestRunsInline(const HSV1_request_struct* request, const void* body,
                                      uint32_t bodyLength) {
  if (!request) return 0;
  bool read = request->requestCode == HSV1_REQ_POST &&
              WSQL_SoapMethodIs(static_cast<const char*>(body), bodyLength, "QX_Get");
  if (read) return g_handedOverCount.load(std::memory_order_acquire) == 0 ? 1 : 0;
  std::lock_guard<std::mutex> hold(g_handedOverLock);
  if (std::find(g_handedOver.begin(), g_handedOver.end(), request) == g_handedOver.end()) {
    g_handedOver.push_back(request);
    g_handedOverCount.store(static_cast<int>(g_handedOver.size()), std::memory_order_release);
  }
  return 0;
}

void WSQL_InlineRequestEnded(const HSV1_request_struct* request) {
  if (g_handedOverCount.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> hold(g_handedOverLock);
  auto listed = std::find(g_handedOver.begin(), g_handedOver.end(), request);
  if (listed == g_handedOver.end()) return;
  *listed = g_handedOver.back();
  g_handedOver.pop_back();
  g_handedOverCount.store(static_cast<int>(g_handedOver.size()), std::memory_order_release);
}

int WSQL_HandedOverRequests() { return g_handedOverCount.load(std::memory_order_acquire); }
