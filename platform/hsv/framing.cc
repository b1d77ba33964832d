/*
 * Judges a request head in two independent checks, each returning null or the first reason for
 * refusal as a fixed string. CheckFraming gathers the length and coding fields over the whole
 * header list before it decides, so the order they arrive in does not matter. CheckRequestHead
 * then covers the method, Host and path, and neither keeps state between calls.
 */
#include "platform/hsv/framing.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/parse_number.h"

namespace hsv {
namespace {

// The sizes must match before strncasecmp runs, since a view has no terminator to stop it.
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
  std::string_view codingRaw;
  for (const auto& [name, value] : headers) {
    if (SameName(name, "Content-Length")) {
      ++lengths;
      lengthValue = Trim(value);
    } else if (SameName(name, "Transfer-Encoding")) {
      ++codings;
      codingRaw = value;
      codingValue = Trim(value);
    }
  }
  if (lengths > 1) return "duplicate Content-Length";
  if (codings > 1) return "more than one Transfer-Encoding";
  if (lengths && codings) return "both Content-Length and Transfer-Encoding";
  if (lengths) {
    if (lengthValue.empty()) return "empty Content-Length";
    // Digits only: no sign, no list, no other base.
    for (char c : lengthValue)
      if (c < '0' || c > '9') return "non-numeric Content-Length";
    std::string digits(lengthValue);
    int64_t n = 0;
    // INT64_MAX has 19 digits, so a longer text is refused unparsed, even 20 zeros;
    // 9999999999999999999 passes the size test and is left to the parser's upper bound.
    if (digits.size() > 19 || XSP_ParseInteger(digits.c_str(), 0, INT64_MAX, 0, &n) != 0)
      return "Content-Length out of range";
    framing->hasLength = true;
    framing->length = static_cast<uint64_t>(n);
  }
  if (codings) {
    if (http10) return "Transfer-Encoding in an HTTP/1.0 request";
    if (codingValue.size() != 7 || strncasecmp(codingValue.data(), "chunked", 7) != 0)
      return "unsupported transfer coding";
    // The body reader takes the coding only as the exact word.
    if (codingRaw.size() != codingValue.size()) return "white space around the transfer coding";
    framing->chunked = true;
  }
  return nullptr;
}

namespace {

// RFC 9110 token characters.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61, while '@' becomes 0x60
  // and stays outside.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminator, so zero is ruled out first.
  return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

const char* CheckRequestHead(const RequestHead& head) {
  if (head.method.empty()) return "no method";
  for (char c : head.method)
    if (!IsTokenChar(static_cast<unsigned char>(c))) return "a method that is not a token";
  if (!head.http10 && !head.hasHost) return "no Host header (required from version 1.1 on)";
  std::string_view path = head.rawTarget.substr(0, head.rawTarget.find('?'));
  if (path.find('\0') != std::string_view::npos) return "NUL in the path";
  // Adding to i, not subtracting from size(), avoids wrapping on paths under three bytes; "%2500"
  // does not match.
  for (size_t i = 0; i + 2 < path.size(); ++i)
    if (path[i] == '%' && path[i + 1] == '0' && path[i + 2] == '0') return "NUL in the path";
  return nullptr;
}

}  // namespace hsv
