// Translation of the hub's SQL dialect into SQLite and PostgreSQL statements.
//
// The dialect is one SELECT, INSERT, UPDATE or DELETE on one table the hub
// defines, with three additions: a target clause AT ("node", ...) after the
// table, the suffix HISTORY() for historical rows, and the predicate
// SYSTEM.PARMA(name, value, length). Texts are written between double quotes
// ("..." or N"..." for national text); single quotes are accepted as well.
//
// The translator works on tokens. Every word of the text must be a keyword
// of the small accepted grammar, a column of the statement's table, or one
// of a few functions; every literal travels as a bound parameter. Anything
// else (a second statement, a subquery, an unknown table or column, any
// statement or name of SQLite's own) is refused, so a text never runs
// something other than the one statement it spells.
//
// Three parts: the tokenizer and the dialect's words (dialect_tokens.h), the
// parser of the grammar (translator.cc) and the writer of the SQLite text
// and its parameters, with the PostgreSQL text beside it (statement_text.h).
#pragma once

#include <string>
#include <vector>

#include "hubstore/schema.h"

namespace hubstore {

enum class StatementKind { Select, Insert, Update, Delete };

// One parameter of the translated statement, in order of appearance.
struct BoundValue {
  enum Kind { Text, Integer, Real, Null, Marker, CommandUser, CommandText, CommandRc, CommandMessage };
  Kind kind = Text;
  std::string text;
  long long integer = 0;
  double real = 0;
  int marker = -1;  // Marker: index of the input
};

// A '?' of the text: its type and length come from the column it meets.
struct MarkerInfo {
  int sqlType = kTypeChar;
  int length = 256;
  std::string column;  // empty when no column was met
};

struct OutputColumn {
  std::string name;
  int sqlType = kTypeChar;
  int length = 256;
};

struct Translation {
  StatementKind kind = StatementKind::Select;
  const TableDef* table = nullptr;
  bool history = false;
  // A SELECT on a command table (CLACTRMT, CLACTLCL): the command named by
  // CLCMD = value is logged and answered with one row.
  bool command = false;
  std::string sql;                 // SQLite text with one '?' per parameter
  std::string postgresSql;         // the same statement for PostgreSQL, "$n" for parameter n
  std::vector<BoundValue> params;  // parameter i binds to ?(i+1)
  std::vector<MarkerInfo> markers;
  std::vector<OutputColumn> output;  // SELECT only
  int commandUser = -1;  // index into params of the ACTSECURE value, -1 when absent
  int commandText = -1;  // index into params of the CLCMD value
};

// Translates text against the schema. Returns true with the translation, or
// false with a message that says what was refused and where.
bool Translate(const Schema& schema, const std::string& text, Translation* out, std::string* error);

// Command tables of the hub.
bool IsCommandTable(const TableDef& table);

}  // namespace hubstore
