/*
 * Splits query text into tokens in one pass from left to right, each carrying the offset where it
 * starts. Tokenize checks only the form of a token: keywords, function names and plain names all
 * come out as Word, and callers tell them apart afterwards with IsReservedWord and
 * IsAcceptedFunction, which ignore case.
 */
#include "hubstore/dialect_tokens.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace hubstore {
namespace {

// The cast matters because the character functions are undefined for negative values, which bytes
// above 127 can have as plain char.
bool IsWordStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool IsWordChar(char c) {
  return std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#' || c == '@';
}

const char* const kKeywords[] = {"SELECT", "FROM",  "WHERE",  "AND",    "OR",     "NOT",   "LIKE",     "IN",
                                 "IS",     "NULL",  "BETWEEN", "ESCAPE", "ORDER",  "GROUP", "BY",       "HAVING",
                                 "LIMIT",  "OFFSET", "ASC",   "DESC",   "DISTINCT", "AS",  "INSERT",   "INTO",
                                 "VALUES", "UPDATE", "SET",   "DELETE", "AT",     "HISTORY"};
const char* const kFunctions[] = {"COUNT", "MIN",  "MAX",   "SUM",   "AVG",   "UPPER",   "LOWER",
                                  "LENGTH", "TRIM", "RTRIM", "LTRIM", "SUBSTR", "ABS", "COALESCE"};

}  // namespace

std::string AtOffset(size_t offset) { return " at offset " + std::to_string(offset); }

// Appends to `out` without clearing it. On failure the tokens found before the error remain there,
// and no End token follows.
bool Tokenize(const std::string& s, std::vector<Token>* out, std::string* error) {
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    size_t start = i;
    bool national = false;
    // The prefix counts only directly before a quote: N'abc' is one national literal, but N 'abc'
    // is a word and a text.
    if ((c == 'N' || c == 'n') && i + 1 < n && (s[i + 1] == '"' || s[i + 1] == '\'')) {
      national = true;
      c = s[++i];
    }
    if (c == '"' || c == '\'') {
      char q = c;
      std::string value;
      ++i;
      bool closed = false;
      while (i < n) {
        // A doubled quote stands for one, so 'it''s' yields it's. The other kind of quote is
        // ordinary content.
        if (s[i] == q) {
          if (i + 1 < n && s[i + 1] == q) {
            value += q;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (s[i] == '\0') break;
        value += s[i++];
      }
      if (!closed) {
        *error = "unterminated text literal" + AtOffset(start);
        return false;
      }
      out->push_back({national ? TokenKind::NationalText : TokenKind::Text, value, start});
      continue;
    }
    if (IsWordStart(c)) {
      // A word, with qualifiers joined by dots written without blanks.
      while (i < n) {
        while (i < n && IsWordChar(s[i])) ++i;
        // A dot joins only if a name follows at once, so Q9SRV.TNODELST is one word, while A.1
        // becomes the word A and the number .1.
        if (i + 1 < n && s[i] == '.' && IsWordStart(s[i + 1])) {
          ++i;
          continue;
        }
        break;
      }
      out->push_back({TokenKind::Word, s.substr(start, i - start), start});
      continue;
    }
    if (std::isdigit((unsigned char)c) || (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
      while (i < n && std::isdigit((unsigned char)s[i])) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit((unsigned char)s[i])) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        // Looks ahead without moving i, so an "e" without digits is not consumed. In "1e" it then
        // fails the word-character test below as a malformed number.
        size_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < n && std::isdigit((unsigned char)s[e])) {
          i = e;
          while (i < n && std::isdigit((unsigned char)s[i])) ++i;
        }
      }
      if (i < n && IsWordChar(s[i])) {
        *error = "malformed number" + AtOffset(start);
        return false;
      }
      out->push_back({TokenKind::Number, s.substr(start, i - start), start});
      continue;
    }
    switch (c) {
      case '?':
        if (i + 1 < n && IsWordChar(s[i + 1])) {
          *error = "a marker is a lone '?'" + AtOffset(start);
          return false;
        }
        out->push_back({TokenKind::Marker, "?", start});
        ++i;
        continue;
      case '(': out->push_back({TokenKind::OpenParen, "(", start}); ++i; continue;
      case ')': out->push_back({TokenKind::CloseParen, ")", start}); ++i; continue;
      case ',': out->push_back({TokenKind::Comma, ",", start}); ++i; continue;
      case ';': out->push_back({TokenKind::Semicolon, ";", start}); ++i; continue;
      default: break;
    }
    // Two-character operators must come first, or "<=" would be split into "<" and "=". Signs are
    // operators too: "-5" gives "-" and the number 5.
    static const char* const kOps[] = {"<>", "!=", "<=", ">=", "||", "=", "<", ">", "+", "-", "*", "/", "%"};
    bool matched = false;
    for (const char* op : kOps) {
      size_t len = strlen(op);
      if (s.compare(i, len, op) == 0) {
        out->push_back({TokenKind::Operator, op, start});
        i += len;
        matched = true;
        break;
      }
    }
    if (!matched) {
      *error = std::string("unexpected character '") + (std::isprint((unsigned char)c) ? std::string(1, c) : "?") +
               "'" + AtOffset(start);
      return false;
    }
  }
  // The end token carries the text's length as its offset, so a message about a missing part can
  // point just past the last character.
  out->push_back({TokenKind::End, "", n});
  return true;
}

// Compares the whole word, so a qualified name such as A.SELECT does not count as reserved.
bool SameWord(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool IsReservedWord(const std::string& w) {
  for (const char* k : kKeywords)
    if (SameWord(w, k)) return true;
  return false;
}
bool IsAcceptedFunction(const std::string& w) {
  for (const char* f : kFunctions)
    if (SameWord(w, f)) return true;
  return false;
}

}  // namespace hubstore
