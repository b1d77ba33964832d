#include "request/change_classifier.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "request/method_table.h"
#include "request/record/request_record.h"

using namespace xsp_bits;

namespace {

bool isWordChar(char c) {
  return std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#' || c == '@' || c == '.';
}

// ASCII upper case, as the "C" locale the gateway runs in has it.
inline unsigned char upper(char c) {
  unsigned char u = (unsigned char)c;
  return u >= 'a' && u <= 'z' ? (unsigned char)(u - ('a' - 'A')) : u;
}

// Every request's table name is checked against each command name: the
// first letter is compared inline before the rest is.
bool containsNoCase(const char* text, const char* part) {
  size_t n = std::strlen(part);
  const unsigned char first = upper(part[0]);
  for (; *text; ++text)
    if (upper(*text) == first && strncasecmp(text, part, n) == 0) return true;
  return false;
}

// Actions that build a SELECT; every other action builds a change (or is
// unknown, which counts as one).
bool isReadAction(const char* action) {
  return !action || std::strcmp(action, "start") == 0 || std::strcmp(action, "events") == 0;
}

}  // namespace

bool WSQL_IsCommandTable(const char* name) {
  if (!name) return false;
  static const char* const kCommandNames[] = {"CLACTRMT", "CLACTLCL", "Remote_Command", "Local_Command"};
  for (const char* command : kCommandNames)
    if (containsNoCase(name, command)) return true;
  return false;
}

bool WSQL_StatementChangesData(const char* sql) {
  if (!sql) return false;
  const char* p = sql;
  while (*p && std::isspace((unsigned char)*p)) ++p;
  if (strncasecmp(p, "SELECT", 6) != 0 || isWordChar(p[6])) return true;
  // Walk the words outside quoted literals the way the hub store reads
  // them: a ';' may only end the text, and no word may be a command table.
  bool sawSemicolon = false;
  while (*p) {
    char c = *p;
    if (c == '"' || c == '\'') {
      ++p;
      while (*p && !(*p == c && p[1] != c)) p += (*p == c) ? 2 : 1;
      if (!*p) return true;  // unterminated literal: not a statement we can read
      ++p;
      continue;
    }
    if (std::isspace((unsigned char)c)) {
      ++p;
      continue;
    }
    if (sawSemicolon) return true;  // anything after a ';'
    if (c == ';') {
      sawSemicolon = true;
      ++p;
      continue;
    }
    if (isWordChar(c)) {
      const char* start = p;
      while (*p && isWordChar(*p)) ++p;
      char word[128];
      size_t n = (size_t)(p - start);
      if (n >= sizeof word) n = sizeof word - 1;
      std::memcpy(word, start, n);
      word[n] = '\0';
      if (WSQL_IsCommandTable(word)) return true;
      continue;
    }
    ++p;
  }
  return false;
}

bool WSQL_RequestChangesData(const WSQL_Request_t* record, const char* action, bool soap) {
  if (!record) return false;
  if (record->sql && WSQL_StatementChangesData(record->sql)) return true;
  if (WSQL_IsCommandTable(record->table)) return true;
  if (!soap) return !isReadAction(action);
  uint32_t method = record->methods & kMethodMask;
  if (record->methods & kMetaMethods) return true;
  if (method & (kStatusMethods | kActivation | kThresholds | kWTO)) return true;
  if (method == kAction) return true;  // QX_Action alone, whatever its action
  if (method & kSQL) {
    // QX_SQL runs its text (its default action is "sql"); an action
    // element that asks for another statement changes data.
    return !(action && std::strcmp(action, "sql") == 0) && !isReadAction(action);
  }
  return !isReadAction(action);
}
