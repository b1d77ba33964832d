#include "platform/hsv/framing.h"

#include <strings.h>

namespace hsv {
namespace {

bool SameName(std::string_view a, const char* b) {
  size_t n = 0;
  while (b[n]) ++n;
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

}  // namespace

const char* CheckFraming(const HeaderList& headers, bool http10, Framing* framing) {
  *framing = Framing();
  int lengths = 0;
  int codings = 0;
  std::string_view lengthValue;
  std::string_view codingValue;
  for (const auto& [name, value] : headers) {
    if (SameName(name, "Content-Length")) {
      ++lengths;
      lengthValue = Trim(value);
    } else if (SameName(name, "Transfer-Encoding")) {
      ++codings;
      codingValue = Trim(value);
    }
  }
  if (lengths > 1) return "duplicate Content-Length";
  if (codings > 1) return "more than one Transfer-Encoding";
  if (lengths && codings) return "both Content-Length and Transfer-Encoding";
  if (lengths) {
    if (lengthValue.empty()) return "empty Content-Length";
    uint64_t n = 0;
    for (char c : lengthValue) {
      if (c < '0' || c > '9') return "non-numeric Content-Length";
      if (n > (UINT64_MAX - 9) / 10) return "Content-Length out of range";
      n = n * 10 + (uint64_t)(c - '0');
    }
    framing->hasLength = true;
    framing->length = n;
  }
  if (codings) {
    if (http10) return "Transfer-Encoding in an HTTP/1.0 request";
    if (codingValue.size() != 7 || strncasecmp(codingValue.data(), "chunked", 7) != 0)
      return "unsupported transfer coding";
    framing->chunked = true;
  }
  return nullptr;
}

}  // namespace hsv
