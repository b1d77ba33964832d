// The writers of the translated statement: the SQLite text and the
// PostgreSQL text side by side, with their one list of bound parameters,
// written piece by piece as the statement is parsed. Everything a client
// wrote travels as a parameter; the only words written are keywords, quoted
// names of the hub's tables and columns, operators and numbers the
// tokenizer has checked. Where the two databases spell a thing
// differently, the writer has a call of its own for it.
#pragma once

#include <string>
#include <vector>

#include "hubstore/schema.h"
#include "hubstore/translator.h"

namespace hubstore {

class StatementText {
 public:
  explicit StatementText(Translation* out) : out_(out) {}

  // A word or a phrase, set off from what precedes it by a blank (none
  // after a blank or an opening parenthesis).
  void Word(const std::string& s);
  // Text that sticks to what precedes it (punctuation, a closing
  // parenthesis, a phrase that begins with its own blank).
  void Glue(const std::string& s);
  // A parameter marker written as a word, and the value it binds.
  void Parameter(BoundValue v);
  // A parameter marker glued to what precedes it, and the value it binds.
  void GluedParameter(BoundValue v);
  // Words each database spells its own way.
  void Words(const std::string& sqlite, const std::string& postgres);
  // Text for the PostgreSQL statement only, glued.
  void GluePostgres(const std::string& s);

 private:
  std::string Marker() const;  // PostgreSQL's "$n" for the next parameter
  Translation* out_;
};

// A name between double quotes, with its own double quotes doubled.
std::string QuoteIdentifier(const std::string& name);

// The condition that keeps rows of the target nodes. Names beginning with
// '*' are node lists: they stand for their members.
void WriteNodeRestriction(StatementText& text, const std::vector<std::string>& targetNodes);
// The condition of SYSTEM.PARMA('NODELIST', value, ...): the value names a
// node list (its members) or a single managed system; the hub accepts
// either as a target.
void WriteNodeListTarget(StatementText& text, const std::string& value);
// A command table read as one row made of parameters: the command's user
// and text, and its return code and message, filled in when it has run.
void WriteCommandRow(StatementText& text, const TableDef& table);

}  // namespace hubstore
