/*
 * Implements the less frequent appends of the bounded statement writer and the checks that decide
 * which client text may stand in a statement unquoted. Appends go through the writer's own bound
 * and its lasting failed flag, while the checks are plain functions without state.
 */
#include "engine/statement_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/number_text.h"

WSQL_StatementWriter::WSQL_StatementWriter(char* field, size_t size)
    : field_(field), size_(size), length_(0), failed_(false) {
  if (size_) field_[0] = '\0';
}

bool WSQL_StatementWriter::putDecimal(int value) {
  char text[kWSQL_NumberTextSize];
  return put(text, WSQL_DecimalText(value, text));
}

bool WSQL_StatementWriter::printf(const char* format, ...) {
  if (failed_) return false;
  va_list args;
  va_start(args, format);
  size_t room = size_ - length_;
  int n = std::vsnprintf(field_ + length_, room, format, args);
  va_end(args);
  // The room includes the terminator, so with 10 bytes left 9 characters fit and 10 fail. The
  // cut-off text is then removed again.
  if (n < 0 || (size_t)n >= room) {
    failed_ = true;
    field_[length_] = '\0';
    return false;
  }
  length_ += (size_t)n;
  return true;
}

bool WSQL_StatementWriter::putQuotedBody(const char* text) {
  if (!text) return !failed_;
  while (const char* quote = std::strchr(text, '"')) {
    // Copies up to and including the quote, then adds a second one: a"b becomes a""b.
    if (!put(text, (size_t)(quote - text + 1)) || !putChar('"')) return false;
    text = quote + 1;
  }
  return put(text);
}

bool WSQL_IsSafeName(const char* name) {
  if (!name || !*name) return false;
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    if (!std::isalnum(*p) && *p != '_' && *p != '.') return false;
  }
  return true;
}

bool WSQL_IsNumericLiteral(const char* text) {
  if (!text) return false;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  while (std::isdigit((unsigned char)*p)) ++p, digits = true;
  if (*p == '.') {
    ++p;
    while (std::isdigit((unsigned char)*p)) ++p, digits = true;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "-." does not.
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit((unsigned char)*p)) return false;
    while (std::isdigit((unsigned char)*p)) ++p;
  }
  return *p == '\0';
}

int WSQL_CharacterCount(const char* text) {
  int n = 0;
  for (const unsigned char* p = (const unsigned char*)text; p && *p; ++p)
    if ((*p & 0xC0) != 0x80) ++n;
  return n;
}
