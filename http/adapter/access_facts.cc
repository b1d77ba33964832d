/*
 * Copies request text into the fixed-size fields of the access facts; the template takes each
 * field's size from its array type, so no setter states one.
 */
#include "http/adapter/access_facts.h"

#include "foundation/string_util.h"

namespace {

template <size_t N>
void Keep(char (&field)[N], const char* text) {
  WSQL_CopyBounded(field, N, text);
}

}  // namespace

void WSQL_AccessFacts::setMethod(const char* text) { Keep(method, text); }
void WSQL_AccessFacts::setUser(const char* text) { Keep(user, text); }
void WSQL_AccessFacts::setHub(const char* text) { Keep(hub, text); }
void WSQL_AccessFacts::setRequestId(const char* text) { Keep(requestId, text); }
