#include "engine/statement_text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

WSQL_StatementWriter::WSQL_StatementWriter(char* field, size_t size)
    : field_(field), size_(size), length_(0), failed_(false) {
  if (size_) field_[0] = '\0';
}

bool WSQL_StatementWriter::put(const char* text, size_t length) {
  if (failed_) return false;
  if (length_ + length >= size_) {
    failed_ = true;
    field_[length_] = '\0';
    return false;
  }
  std::memcpy(field_ + length_, text, length);
  length_ += length;
  field_[length_] = '\0';
  return true;
}

bool WSQL_StatementWriter::put(const char* text) { return put(text ? text : "", text ? std::strlen(text) : 0); }

bool WSQL_StatementWriter::putChar(char c) { return put(&c, 1); }

bool WSQL_StatementWriter::printf(const char* format, ...) {
  if (failed_) return false;
  va_list args;
  va_start(args, format);
  size_t room = size_ - length_;
  int n = std::vsnprintf(field_ + length_, room, format, args);
  va_end(args);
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
  const char* start = text;
  for (const char* p = text; *p; ++p) {
    if (*p == '"') {
      if (!put(start, (size_t)(p - start + 1)) || !putChar('"')) return false;
      start = p + 1;
    }
  }
  return put(start);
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
