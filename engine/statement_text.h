// Writing SQL statements into the request's fixed statement field, and the
// rules for client text placed in them.
//
// Client text reaches a statement only in three forms: between the
// dialect's double quotes (every quote inside is doubled), as a bare
// numeric literal, or as a name made only of letters, digits, '_' and '.'.
// Anything else fails the build, so no client text can change what a
// statement does.
#pragma once

#include <cstddef>
#include <cstring>

enum { WSQL_STATEMENT_SIZE = 8096 };

// A bounded writer over a statement field of WSQL_STATEMENT_SIZE bytes: an
// append that would not fit is refused (the writer then stays failed) and
// nothing is ever written past the field.
class WSQL_StatementWriter {
 public:
  explicit WSQL_StatementWriter(char* field, size_t size = WSQL_STATEMENT_SIZE);
  // Raw text (catalog names, keywords, formats of our own). A statement is
  // written in dozens of short pieces: these are inline.
  bool put(const char* text, size_t length) {
    if (failed_ || length >= size_ - length_) return refuse();
    std::memcpy(field_ + length_, text, length);
    length_ += length;
    field_[length_] = '\0';
    return true;
  }
  bool put(const char* text) { return text ? put(text, std::strlen(text)) : put("", 0); }
  bool putChar(char c) {
    if (failed_ || length_ + 1 >= size_) return refuse();
    field_[length_++] = c;
    field_[length_] = '\0';
    return true;
  }
  // An integer as "%d".
  bool putDecimal(int value);
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Text with every double quote doubled (the quotes around it are the
  // caller's).
  bool putQuotedBody(const char* text);
  // True while room remains for count more characters.
  bool fits(size_t count) const { return !failed_ && length_ + count < size_; }
  size_t length() const { return length_; }
  bool failed() const { return failed_; }
  const char* text() const { return field_; }

 private:
  // Fails the writer: the text stays as it was before the refused append.
  bool refuse() {
    failed_ = true;
    field_[length_] = '\0';
    return false;
  }

  char* field_;
  size_t size_;
  size_t length_;
  bool failed_;
};

// A name a client may put into a statement: non-empty, letters, digits,
// '_' and '.' only.
bool WSQL_IsSafeName(const char* name);
// A bare numeric literal: optional sign, digits with an optional fraction,
// optional exponent.
bool WSQL_IsNumericLiteral(const char* text);
// Characters (not bytes) of a UTF-8 text.
int WSQL_CharacterCount(const char* text);
