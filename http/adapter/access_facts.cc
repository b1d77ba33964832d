#include "http/adapter/access_facts.h"

#include <cstring>

namespace {

// Every request sets several of these: a bounded copy, not a formatted
// print, which costs far more for a plain text.
template <size_t N>
void Keep(char (&field)[N], const char* text) {
  const size_t length = text ? strnlen(text, N - 1) : 0;
  if (length) memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

void WSQL_AccessFacts::setMethod(const char* text) { Keep(method, text); }
void WSQL_AccessFacts::setUser(const char* text) { Keep(user, text); }
void WSQL_AccessFacts::setHub(const char* text) { Keep(hub, text); }
void WSQL_AccessFacts::setRequestId(const char* text) { Keep(requestId, text); }
