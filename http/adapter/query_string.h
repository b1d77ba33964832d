// Query-string splitting and URL decoding.
#pragma once

// One name/value item of a split query string. Both point into the query
// text itself, which the split cuts into pieces in place.
struct WSQL_QueryItem {
  char* name;
  char* value;
};

// Most items a connection keeps.
enum { WSQL_MAX_QUERY_ITEMS = 20 };

extern "C" {
// The byte that two hexadecimal digits stand for. Letters count as their
// upper-case value minus 55 and the other characters as their code minus
// 48, without further checks (so "%ZZ" still gives a byte).
char x2c(const char* twoHexDigits);

// Decodes text in place: "%" and two characters become one byte, "+"
// becomes a space. A "%" with fewer than two characters after it is kept
// as it is.
void WSQL_UnescapeURL(char* text);

// Splits query in place into at most max items: pairs end at "&", the
// first "=" of a pair ends its name, and the value (URL-decoded in place)
// follows; a pair without "=" has the value "". Names are not decoded.
// Returns the number of items; pairs beyond max are ignored.
int WSQL_ParseQueryString(char* query, WSQL_QueryItem* items, int max);
}
