// The tokens of the hub's SQL dialect: the tokenizer, and the words the
// dialect reserves and the functions it accepts.
//
// The tokenizer knows no grammar; it refuses only what no statement can hold
// (an unterminated text, a malformed number, a '?' run into a word, a
// character outside the dialect). Texts come out with their quotes removed
// and doubled quotes undone, so that they can travel as parameters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hubstore {

enum class TokenKind {
  Word,          // a name or keyword, with qualifiers joined by dots
  Text,          // "..." or '...'
  NationalText,  // N"..." or N'...'
  Number,
  Marker,        // a lone '?'
  Operator,
  OpenParen,
  CloseParen,
  Comma,
  Semicolon,
  End,           // after the last token
};

struct Token {
  TokenKind kind;
  std::string text;  // a text's value, a word or operator as written
  size_t offset;     // where it starts in the statement
};

// Splits a statement into tokens, ending with an End token. False with a
// message that says what was refused and where.
bool Tokenize(const std::string& s, std::vector<Token>* out, std::string* error);

// " at offset N", for messages about the statement.
std::string AtOffset(size_t offset);

// Words compared as the dialect compares them (case-insensitively).
bool SameWord(const std::string& a, const char* b);
// A keyword of the dialect (never a column).
bool IsReservedWord(const std::string& w);
// A function the dialect accepts.
bool IsAcceptedFunction(const std::string& w);

}  // namespace hubstore
