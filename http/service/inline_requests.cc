#include "http/service/inline_requests.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "request/soap_envelope.h"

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

// One element start tag: its name, where it ends, whether it closes itself.
struct StartTag {
  std::string_view name;
  std::string_view text;  // the whole tag, '<' to '>'
  bool selfClosing = false;
};

// Reads the start tag at text[at] ('<'). False when the markup there is not
// a whole element start tag.
bool ReadStartTag(std::string_view text, size_t at, StartTag* tag) {
  size_t from = at + 1;
  size_t to = from;
  while (to < text.size() && IsNameByte(text[to])) ++to;
  if (to == from || to == text.size()) return false;
  char after = text[to];
  if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\r' && after != '\n')
    return false;
  // Attribute values may hold '>' and '/', so quotes are skipped whole.
  char quote = 0;
  size_t end = to;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (end == text.size()) return false;
  tag->name = text.substr(from, to - from);
  tag->text = text.substr(at, end + 1 - at);
  tag->selfClosing = text[end - 1] == '/';
  return true;
}

std::string_view PrefixOf(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view LocalName(std::string_view name) {
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The method element names the method only as the request entry will read
// it: unprefixed, or with a prefix the element itself binds to the
// gateway's method namespace. Anything else is left to the entry.
bool NamesMethod(const StartTag& tag, std::string_view method) {
  if (LocalName(tag.name) != method) return false;
  std::string_view prefix = PrefixOf(tag.name);
  if (prefix.empty()) return true;
  std::string binding = "xmlns:" + std::string(prefix) + "=\"" WSQL_SOAP_METHOD_NS "\"";
  return tag.text.find(binding) != std::string_view::npos;
}

}  // namespace

bool WSQL_SoapMethodIs(const char* body, uint32_t length, const char* method) {
  if (!body || !method) return false;
  std::string_view text(body, length);
  // The verdict must agree with the request entry's reading, so only the
  // plain shape counts: an Envelope root that binds its own prefix to the
  // SOAP 1.1 namespace, a Body of the same prefix among its children (not
  // redeclaring namespaces), and the method as the Body's first child
  // element. Every other shape is handed over.
  int depth = 0;
  std::string_view envelopePrefix;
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
    if (text.compare(at, 2, "</") == 0) {
      // The Body or the Envelope ending before the method: no method.
      if (inBody || --depth < 1) return false;
      continue;
    }
    StartTag tag;
    if (!ReadStartTag(text, at, &tag)) return false;
    if (inBody) return depth == 2 && NamesMethod(tag, method);
    if (depth == 0) {
      if (LocalName(tag.name) != "Envelope" || tag.selfClosing) return false;
      envelopePrefix = PrefixOf(tag.name);
      std::string binding = (envelopePrefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(envelopePrefix)) +
                            "=\"http://schemas.xmlsoap.org/soap/envelope/\"";
      if (tag.text.find(binding) == std::string_view::npos) return false;
    } else if (depth == 1 && LocalName(tag.name) == "Body") {
      if (PrefixOf(tag.name) != envelopePrefix || tag.text.find("xmlns") != std::string_view::npos ||
          tag.selfClosing)
        return false;
      inBody = true;
    }
    if (!tag.selfClosing) ++depth;
    at += tag.text.size() - 1;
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
