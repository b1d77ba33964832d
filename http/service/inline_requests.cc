#include "http/service/inline_requests.h"

#include <cstring>
#include <string_view>

namespace {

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
  if (!request || request->requestCode != HSV1_REQ_POST) return 0;
  return WSQL_SoapMethodIs(static_cast<const char*>(body), bodyLength, "QX_Get") ? 1 : 0;
}
