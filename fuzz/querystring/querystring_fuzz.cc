// Query-string splitting and URL decoding on arbitrary bytes: no read or
// write outside the text, items inside it, decoding never lengthens.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "http/adapter/http_server.h"
#include "http/adapter/query_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int max = data[0] % (WSQL_MAX_QUERY_ITEMS + 2);
  ++data;
  --size;

  // Exactly sized heap copies so that any overrun is caught.
  char* query = static_cast<char*>(malloc(size + 1));
  memcpy(query, data, size);
  query[size] = '\0';
  size_t textLength = strlen(query);

  char* masked = WSQL_MaskQueryString(query);
  if (masked) free(masked);

  char* decoded = static_cast<char*>(malloc(size + 1));
  memcpy(decoded, query, size + 1);
  WSQL_UnescapeURL(decoded);
  if (strlen(decoded) > textLength) abort();
  free(decoded);

  std::vector<WSQL_QueryItem> items(max + 1);
  int n = WSQL_ParseQueryString(query, items.data(), max);
  if (n < 0 || n > max) abort();
  for (int i = 0; i < n; ++i) {
    const char* name = items[i].name;
    const char* value = items[i].value;
    if (name < query || name > query + textLength) abort();
    if (value < query || value > query + textLength) abort();
    if (strchr(name, '&') || strchr(name, '=')) abort();
  }
  free(query);
  return 0;
}
