/*
 * Compares strings without regard to ASCII case, and copies them to the heap, without trailing
 * blanks, or cut to fit a buffer. Both comparisons fold case through one helper, and nothing here
 * keeps state.
 */
#include "foundation/string_util.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// toupper of the "C" locale, which the gateway never leaves, without a call
// per character: names are compared this way many times per request.
inline int AsciiUpper(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

}  // namespace

extern "C" int WSQL_CaseCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int d = AsciiUpper(*a) - AsciiUpper(*b);
    // With d zero, a NUL in a is also one in b, so neither is read past its end.
    if (d != 0 || *a == '\0') return d;
  }
}

extern "C" int WSQL_NCaseCompare(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int d = AsciiUpper(a[i]) - AsciiUpper(b[i]);
    if (d != 0 || a[i] == '\0') return d;
  }
  return 0;
}

extern "C" char* WSQL_Strdup(const char* s, size_t length) {
  if (!s) return nullptr;
  // Zero means "measure it", so a counted empty piece still needs a NUL.
  if (length == 0) length = strlen(s);
  char* copy = (char*)malloc(length + 1);
  if (!copy) return nullptr;
  memcpy(copy, s, length);
  copy[length] = '\0';
  return copy;
}

extern "C" char* WSQL_CopyUnpad(char* destination, char* source, size_t length) {
  if (!source) return destination;
  if (length == 0) length = strlen(source);
  while (length > 0 && source[length - 1] == ' ') --length;
  if (destination) {
    // The two ranges may overlap.
    memmove(destination, source, length);
    destination[length] = '\0';
    return destination;
  }
  // Without a destination the source itself is cut, so it must be writable.
  source[length] = '\0';
  return source;
}

extern "C" void WSQL_CopyBounded(char* out, size_t size, const char* text) {
  if (size == 0) return;
  // Size 4 turns "abcdef" into "abc"; null text gives "".
  const size_t length = text ? strnlen(text, size - 1) : 0;
  if (length) memcpy(out, text, length);
  out[length] = '\0';
}
