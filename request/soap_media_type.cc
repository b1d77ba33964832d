#include "request/soap_media_type.h"

#include <strings.h>

#include <cstring>

bool WSQL_IsSoapMediaType(const char* contentType) {
  if (!contentType) return false;
  const char* p = contentType;
  while (*p == ' ' || *p == '\t') ++p;
  size_t length = std::strcspn(p, "; \t");
  // After the type only blanks and parameters may follow.
  const char* rest = p + length;
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest != '\0' && *rest != ';') return false;
  static const char* const kTypes[] = {"text/xml", "application/soap+xml", "application/xml"};
  for (const char* type : kTypes)
    if (std::strlen(type) == length && strncasecmp(p, type, length) == 0) return true;
  return false;
}
