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

// Actions that build a SELECT; every other action builds a change (or is
// unknown, which counts as one).
bool isReadAction(const char* action) {
  return !action || std::strcmp(action, "start") == 0 || std::strcmp(action, "events") == 0;
}

}  // namespace

bool WSQL_IsCommandTable(const char* name) {
  // Whether CLACTRMT, CLACTLCL, Remote_Command or Local_Command stands
  // anywhere in the name, in any case. Every word of every statement is
  // checked, so the name is walked once for all four, each position tried
  // only against the names that start with its letter.
  if (!name) return false;
  for (const char* p = name; *p; ++p) {
    switch (upper(*p)) {
      case 'C':
        if (strncasecmp(p, "CLACT", 5) == 0 && (strncasecmp(p + 5, "RMT", 3) == 0 || strncasecmp(p + 5, "LCL", 3) == 0))
          return true;
        break;
      case 'R':
        if (strncasecmp(p, "Remote_Command", 14) == 0) return true;
        break;
      case 'L':
        if (strncasecmp(p, "Local_Command", 13) == 0) return true;
        break;
      default:
        break;
    }
  }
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
