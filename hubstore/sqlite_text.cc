#include "hubstore/sqlite_text.h"

#include <strings.h>

#include <utility>

namespace hubstore {

void SqliteText::Word(const std::string& s) {
  std::string& sql = out_->sql;
  if (!sql.empty() && sql.back() != ' ' && sql.back() != '(') sql += ' ';
  sql += s;
}

void SqliteText::Glue(const std::string& s) { out_->sql += s; }

void SqliteText::Parameter(BoundValue v) {
  Word("?");
  out_->params.push_back(std::move(v));
}

void SqliteText::BindOnly(BoundValue v) { out_->params.push_back(std::move(v)); }

std::string QuoteIdentifier(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

namespace {

void BindText(SqliteText& text, const std::string& value) {
  BoundValue v;
  v.text = value;
  text.BindOnly(v);
}

constexpr size_t kNodesComparedOneByOne = 8;

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

void WriteNodeRestriction(SqliteText& text, const std::vector<std::string>& targetNodes) {
  std::vector<std::string> nodes, lists;
  for (const std::string& n : targetNodes) (n.size() > 1 && n[0] == '*' ? lists : nodes).push_back(n);
  // A few nodes are compared one by one: for an IN list SQLite fills a
  // temporary index with the values at every run, which costs more than the
  // comparisons. Longer lists stay IN lists, whose cost does not grow with
  // each row and whose depth stays within SQLite's expression bound.
  if (lists.empty() && nodes.size() > 1 && nodes.size() <= kNodesComparedOneByOne) {
    text.Word("(\"ORIGINNODE\" =");
    for (size_t i = 0; i < nodes.size(); ++i) {
      text.Glue(i ? " OR \"ORIGINNODE\" = ?" : " ?");
      BindText(text, nodes[i]);
    }
    text.Glue(")");
    return;
  }
  if (lists.empty()) {
    text.Word("\"ORIGINNODE\" IN (");
    for (size_t i = 0; i < nodes.size(); ++i) {
      text.Glue(i ? ",?" : "?");
      BindText(text, nodes[i]);
    }
    text.Glue(")");
    return;
  }
  text.Word("\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE \"NODELIST\" IN (");
  for (size_t i = 0; i < lists.size(); ++i) {
    text.Glue(i ? ",?" : "?");
    BindText(text, lists[i]);
  }
  text.Glue(")");
  for (const std::string& n : nodes) {
    text.Glue(" UNION ALL SELECT ?");
    BindText(text, n);
  }
  text.Glue(")");
}

void WriteNodeListTarget(SqliteText& text, const std::string& value) {
  BoundValue v;
  v.text = value;
  text.Word("\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE \"NODELIST\" =");
  text.Parameter(v);
  text.Glue(" UNION ALL SELECT");
  text.Parameter(v);
  text.Glue(")");
}

void WriteCommandRow(SqliteText& text, const TableDef& table) {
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
    text.Parameter(v);
    text.Word("AS " + QuoteIdentifier(c.name));
  }
  text.Glue(")");
}

}  // namespace hubstore
