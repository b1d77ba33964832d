/*
 * Matches a Content-Type value against a short list of accepted media types. Each public predicate
 * keeps its own list and hands it to one shared template, which compares the bare type and ignores
 * its parameters.
 */
#include "request/soap_media_type.h"

#include <strings.h>

#include <cstring>

namespace {

// True when contentType is one of types, parameters aside.
template <size_t N>
bool IsOneOf(const char* contentType, const char* const (&types)[N]) {
  if (!contentType) return false;
  const char* p = contentType;
  while (*p == ' ' || *p == '\t') ++p;
  size_t length = std::strcspn(p, "; \t");
  // After the type only blanks and parameters may follow.
  const char* rest = p + length;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest != '\0' && *rest != ';') return false;
  // The lengths must match too, so text/xml-patch (14 characters) is not taken for text/xml (8).
  for (const char* type : types)
    if (std::strlen(type) == length && strncasecmp(p, type, length) == 0) return true;
  return false;
}

}  // namespace

bool WSQL_IsSoapMediaType(const char* contentType) {
  static const char* const kTypes[] = {"text/xml", "application/soap+xml", "application/xml"};
  return IsOneOf(contentType, kTypes);
}

bool WSQL_IsFormMediaType(const char* contentType) {
  static const char* const kTypes[] = {"application/x-www-form-urlencoded"};
  return IsOneOf(contentType, kTypes);
}
