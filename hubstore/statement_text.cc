#include "hubstore/statement_text.h"

#include <strings.h>

#include <utility>

namespace hubstore {

namespace {

void Append(std::string& sql, const std::string& s) {
  if (!sql.empty() && sql.back() != ' ' && sql.back() != '(') sql += ' ';
  sql += s;
}

}  // namespace

void StatementText::Word(const std::string& s) {
  Append(out_->sql, s);
  Append(out_->postgresSql, s);
}

void StatementText::Glue(const std::string& s) {
  out_->sql += s;
  out_->postgresSql += s;
}

std::string StatementText::Marker() const { return "$" + std::to_string(out_->params.size() + 1); }

void StatementText::Parameter(BoundValue v) {
  Append(out_->sql, "?");
  Append(out_->postgresSql, Marker());
  out_->params.push_back(std::move(v));
}

void StatementText::GluedParameter(BoundValue v) {
  out_->sql += "?";
  out_->postgresSql += Marker();
  out_->params.push_back(std::move(v));
}

void StatementText::Words(const std::string& sqlite, const std::string& postgres) {
  Append(out_->sql, sqlite);
  Append(out_->postgresSql, postgres);
}

void StatementText::GluePostgres(const std::string& s) { out_->postgresSql += s; }

std::string QuoteIdentifier(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

namespace {

BoundValue TextValue(const std::string& value) {
  BoundValue v;
  v.text = value;
  return v;
}

constexpr size_t kNodesComparedOneByOne = 8;

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

void WriteNodeRestriction(StatementText& text, const std::vector<std::string>& targetNodes) {
  std::vector<std::string> nodes, lists;
  for (const std::string& n : targetNodes) (n.size() > 1 && n[0] == '*' ? lists : nodes).push_back(n);
  // A few nodes are compared one by one: for an IN list SQLite fills a
  // temporary index with the values at every run, which costs more than the
  // comparisons. Longer lists stay IN lists, whose cost does not grow with
  // each row and whose depth stays within SQLite's expression bound.
  if (lists.empty() && nodes.size() > 1 && nodes.size() <= kNodesComparedOneByOne) {
    text.Word("(\"ORIGINNODE\" =");
    for (size_t i = 0; i < nodes.size(); ++i) {
      text.Glue(i ? " OR \"ORIGINNODE\" = " : " ");
      text.GluedParameter(TextValue(nodes[i]));
    }
    text.Glue(")");
    return;
  }
  if (lists.empty()) {
    text.Word("\"ORIGINNODE\" IN (");
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (i) text.Glue(",");
      text.GluedParameter(TextValue(nodes[i]));
    }
    text.Glue(")");
    return;
  }
  text.Word("\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE \"NODELIST\" IN (");
  for (size_t i = 0; i < lists.size(); ++i) {
    if (i) text.Glue(",");
    text.GluedParameter(TextValue(lists[i]));
  }
  text.Glue(")");
  for (const std::string& n : nodes) {
    text.Glue(" UNION ALL SELECT ");
    text.GluedParameter(TextValue(n));
  }
  text.Glue(")");
}

void WriteNodeListTarget(StatementText& text, const std::string& value) {
  BoundValue v;
  v.text = value;
  text.Word("\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE \"NODELIST\" =");
  text.Parameter(v);
  text.Glue(" UNION ALL SELECT");
  text.Parameter(v);
  text.Glue(")");
}

void WriteCommandRow(StatementText& text, const TableDef& table) {
  text.Word("(SELECT");
  bool first = true;
  for (const ColumnDef& c : table.columns) {
    BoundValue v;
    v.kind = BoundValue::Null;
    if (SameName(c.name, "ACTSECURE")) v.kind = BoundValue::CommandUser;
    if (SameName(c.name, "CLCMD")) v.kind = BoundValue::CommandText;
    if (SameName(c.name, "RC")) v.kind = BoundValue::CommandRc;
    if (SameName(c.name, "MESSAGE")) v.kind = BoundValue::CommandMessage;
    if (!first) text.Glue(",");
    first = false;
    // PostgreSQL gives each value the type of its column: it cannot infer
    // one for a parameter that meets no column.
    text.GluePostgres(" CAST(");
    text.Parameter(v);
    text.GluePostgres(c.sqlType == kTypeInteger ? " AS BIGINT)" : " AS TEXT)");
    text.Word("AS " + QuoteIdentifier(c.name));
  }
  text.Glue(")");
  // A subquery in FROM needs a name there.
  text.GluePostgres(" AS \"command row\"");
}

}  // namespace hubstore
