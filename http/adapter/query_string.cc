/*
 * Cuts a query string into name and value pointers without allocating: terminators are written
 * over the separators, and each value is then decoded where it lies, which works because decoding
 * never lengthens text.
 */
#include "http/adapter/query_string.h"

#include <cstring>

namespace {
// Clearing bit 0x20 folds the case first, so 'a' (97) and 'A' (65) both give 65 - 55 = 10.
int hexValue(unsigned char c) { return c > 64 ? (c & ~0x20) - 55 : c - 48; }
}  // namespace

extern "C" char x2c(const char* s) {
  return (char)(unsigned char)(hexValue((unsigned char)s[0]) * 16 + hexValue((unsigned char)s[1]));
}

extern "C" void WSQL_UnescapeURL(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in == '%' && in[1] != '\0' && in[2] != '\0') {
      *out++ = x2c(in + 1);
      in += 2;
    } else if (*in == '+') {
      *out++ = ' ';
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

extern "C" int WSQL_ParseQueryString(char* query, WSQL_QueryItem* items, int max) {
  if (!query || !items) return 0;
  int count = 0;
  char* pos = query;
  while (count < max && *pos != '\0') {
    char* name = pos;
    char* amp = strchr(pos, '&');
    if (amp) {
      *amp = '\0';
      pos = amp + 1;
    } else {
      pos += strlen(pos);
    }
    // Decoding waits until the item is cut out, so "%26" in a value becomes a plain '&' and splits
    // nothing.
    char* eq = strchr(name, '=');
    char* value;
    if (eq) {
      *eq = '\0';
      value = eq + 1;
      WSQL_UnescapeURL(value);
    } else {
      value = name + strlen(name);  // "" inside the query text
    }
    items[count].name = name;
    items[count].value = value;
    ++count;
  }
  return count;
}
