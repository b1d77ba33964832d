#include "hubstore/translator.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace hubstore {
namespace {

enum class T { Word, Text, NText, Number, Marker, Op, LParen, RParen, Comma, Semi, End };

struct Token {
  T type;
  std::string text;
  size_t pos;
};

bool IsWordStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool IsWordChar(char c) {
  return std::isalnum((unsigned char)c) || c == '_' || c == '$' || c == '#' || c == '@';
}

std::string Where(size_t pos) { return " at offset " + std::to_string(pos); }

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
        *error = "unterminated text literal" + Where(start);
        return false;
      }
      out->push_back({national ? T::NText : T::Text, value, start});
      continue;
    }
    if (IsWordStart(c)) {
      // A word, with qualifiers joined by dots written without blanks.
      while (i < n) {
        while (i < n && IsWordChar(s[i])) ++i;
        if (i + 1 < n && s[i] == '.' && IsWordStart(s[i + 1])) {
          ++i;
          continue;
        }
        break;
      }
      out->push_back({T::Word, s.substr(start, i - start), start});
      continue;
    }
    if (std::isdigit((unsigned char)c) || (c == '.' && i + 1 < n && std::isdigit((unsigned char)s[i + 1]))) {
      while (i < n && std::isdigit((unsigned char)s[i])) ++i;
      if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit((unsigned char)s[i])) ++i;
      }
      if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        size_t e = i + 1;
        if (e < n && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < n && std::isdigit((unsigned char)s[e])) {
          i = e;
          while (i < n && std::isdigit((unsigned char)s[i])) ++i;
        }
      }
      if (i < n && IsWordChar(s[i])) {
        *error = "malformed number" + Where(start);
        return false;
      }
      out->push_back({T::Number, s.substr(start, i - start), start});
      continue;
    }
    switch (c) {
      case '?':
        if (i + 1 < n && IsWordChar(s[i + 1])) {
          *error = "a marker is a lone '?'" + Where(start);
          return false;
        }
        out->push_back({T::Marker, "?", start});
        ++i;
        continue;
      case '(': out->push_back({T::LParen, "(", start}); ++i; continue;
      case ')': out->push_back({T::RParen, ")", start}); ++i; continue;
      case ',': out->push_back({T::Comma, ",", start}); ++i; continue;
      case ';': out->push_back({T::Semi, ";", start}); ++i; continue;
      default: break;
    }
    static const char* const kOps[] = {"<>", "!=", "<=", ">=", "||", "=", "<", ">", "+", "-", "*", "/", "%"};
    bool matched = false;
    for (const char* op : kOps) {
      size_t len = strlen(op);
      if (s.compare(i, len, op) == 0) {
        out->push_back({T::Op, op, start});
        i += len;
        matched = true;
        break;
      }
    }
    if (!matched) {
      *error = std::string("unexpected character '") + (std::isprint((unsigned char)c) ? std::string(1, c) : "?") +
               "'" + Where(start);
      return false;
    }
  }
  out->push_back({T::End, "", n});
  return true;
}

const char* const kKeywords[] = {"SELECT", "FROM",  "WHERE",  "AND",    "OR",     "NOT",   "LIKE",     "IN",
                                 "IS",     "NULL",  "BETWEEN", "ESCAPE", "ORDER",  "GROUP", "BY",       "HAVING",
                                 "LIMIT",  "OFFSET", "ASC",   "DESC",   "DISTINCT", "AS",  "INSERT",   "INTO",
                                 "VALUES", "UPDATE", "SET",   "DELETE", "AT",     "HISTORY"};
const char* const kFunctions[] = {"COUNT", "MIN",  "MAX",   "SUM",   "AVG",   "UPPER",   "LOWER",
                                  "LENGTH", "TRIM", "RTRIM", "LTRIM", "SUBSTR", "ABS", "COALESCE"};

bool Eq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool IsKeyword(const std::string& w) {
  for (const char* k : kKeywords)
    if (Eq(w, k)) return true;
  return false;
}
bool IsFunction(const std::string& w) {
  for (const char* f : kFunctions)
    if (Eq(w, f)) return true;
  return false;
}

std::string QuoteIdent(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

class Translator {
 public:
  Translator(const Schema& schema, std::vector<Token> tokens, Translation* out)
      : schema_(schema), t_(std::move(tokens)), out_(out) {}

  bool Run(std::string* error) {
    bool ok = RunInner();
    if (!ok) *error = error_;
    return ok;
  }

 private:
  const Schema& schema_;
  std::vector<Token> t_;
  Translation* out_;
  std::string error_;
  std::string& sql() { return out_->sql; }

  // Table clause results.
  std::vector<std::string> atNodes_;
  bool atHub_ = false;  // "*HUB" named while the hub's node is unknown
  const TableDef* table_ = nullptr;

  bool Fail(const std::string& message, size_t k) {
    if (error_.empty()) error_ = message + Where(k < t_.size() ? t_[k].pos : 0);
    return false;
  }
  bool Kw(size_t k, const char* word) const { return t_[k].type == T::Word && Eq(t_[k].text, word); }

  void Emit(const std::string& s) {
    if (!sql().empty() && sql().back() != ' ' && sql().back() != '(') sql() += ' ';
    sql() += s;
  }
  void EmitParam(BoundValue v) {
    Emit("?");
    out_->params.push_back(std::move(v));
  }

  // Index of the first top-level token at or after k (up to end) that is one
  // of the given words, or end.
  size_t FindTop(size_t k, size_t end, std::initializer_list<const char*> words) const {
    int depth = 0;
    for (size_t j = k; j < end; ++j) {
      if (t_[j].type == T::LParen) ++depth;
      else if (t_[j].type == T::RParen) --depth;
      else if (depth == 0 && t_[j].type == T::Word)
        for (const char* w : words)
          if (Eq(t_[j].text, w)) return j;
    }
    return end;
  }

  // The column a word names in the statement's table, or null. The word may
  // carry the table's name or its qualified name in front.
  const ColumnDef* ResolveColumn(const std::string& word) {
    std::string col = word, prefix;
    size_t dot = word.rfind('.');
    if (dot != std::string::npos) {
      col = word.substr(dot + 1);
      prefix = word.substr(0, dot);
      if (!Eq(prefix, table_->name.c_str()) && !Eq(prefix, table_->unqualifiedName().c_str())) return nullptr;
    }
    if (out_->history && Eq(col, "WRITETIME")) return &writetime_;
    int idx = table_->columnIndex(col);
    return idx < 0 ? nullptr : &table_->columns[idx];
  }
  ColumnDef writetime_{"WRITETIME", kTypeChar, 16, 0};

  std::vector<const ColumnDef*> AllColumns() {
    std::vector<const ColumnDef*> cols;
    if (out_->history) cols.push_back(&writetime_);
    for (const ColumnDef& c : table_->columns) cols.push_back(&c);
    return cols;
  }

  bool ParseTableClause(size_t k, size_t* end) {
    if (t_[k].type != T::Word || IsKeyword(t_[k].text)) return Fail("a table name is expected", k);
    table_ = schema_.find(t_[k].text);
    if (!table_) return Fail("unknown table " + t_[k].text, k);
    ++k;
    bool sawAt = false, sawHistory = false;
    for (;;) {
      if (Kw(k, "AT") && t_[k + 1].type == T::LParen && !sawAt) {
        sawAt = true;
        k += 2;
        for (;;) {
          if (t_[k].type != T::Text && t_[k].type != T::NText) return Fail("AT lists node names in quotes", k);
          // "*HUB" is the hub's own node.
          std::string node = t_[k].text == "*HUB" && !schema_.hubNode.empty() ? schema_.hubNode : t_[k].text;
          if (node == "*HUB") atHub_ = true;
          else atNodes_.push_back(node);
          ++k;
          if (t_[k].type == T::Comma) {
            ++k;
            continue;
          }
          if (t_[k].type == T::RParen) {
            ++k;
            break;
          }
          return Fail("AT list not closed", k);
        }
        continue;
      }
      if (Kw(k, "HISTORY") && t_[k + 1].type == T::LParen && t_[k + 2].type == T::RParen && !sawHistory) {
        sawHistory = true;
        k += 3;
        continue;
      }
      break;
    }
    out_->history = sawHistory;
    out_->table = table_;
    if (sawHistory && table_->view) return Fail("table " + table_->name + " has no history", k);
    *end = k;
    return true;
  }

  // Agent rows are restricted to the AT nodes, unless only the hub itself
  // was named: the hub answers for all of its nodes.
  bool Restricted() const {
    if (!table_->nodeScoped() || atNodes_.empty() || atHub_) return false;
    for (const std::string& n : atNodes_)
      if (n != schema_.hubNode) return true;
    return false;
  }
  // Names beginning with '*' are node lists: they stand for their members.
  void EmitRestriction() {
    std::vector<std::string> nodes, lists;
    for (const std::string& n : atNodes_) (n.size() > 1 && n[0] == '*' ? lists : nodes).push_back(n);
    auto param = [this](const std::string& text) {
      BoundValue v;
      v.text = text;
      out_->params.push_back(v);
    };
    if (lists.empty()) {
      Emit("\"ORIGINNODE\" IN (");
      for (size_t i = 0; i < nodes.size(); ++i) {
        sql() += i ? ",?" : "?";
        param(nodes[i]);
      }
      sql() += ")";
      return;
    }
    Emit("\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE \"NODELIST\" IN (");
    for (size_t i = 0; i < lists.size(); ++i) {
      sql() += i ? ",?" : "?";
      param(lists[i]);
    }
    sql() += ")";
    for (const std::string& n : nodes) {
      sql() += " UNION ALL SELECT ?";
      param(n);
    }
    sql() += ")";
  }

  void EmitTableName() {
    if (out_->command) {
      Emit("(SELECT");
      bool first = true;
      for (const ColumnDef& c : table_->columns) {
        BoundValue v;
        v.kind = BoundValue::Null;
        if (Eq(c.name, "ACTSECURE")) v.kind = BoundValue::CommandUser;
        if (Eq(c.name, "CLCMD")) v.kind = BoundValue::CommandText;
        if (Eq(c.name, "RC")) v.kind = BoundValue::CommandRc;
        if (Eq(c.name, "MESSAGE")) v.kind = BoundValue::CommandMessage;
        if (!first) sql() += ",";
        first = false;
        EmitParam(v);
        Emit("AS " + QuoteIdent(c.name));
      }
      sql() += ")";
      return;
    }
    Emit(QuoteIdent(out_->history ? table_->historyName() : table_->name));
  }

  struct ExprState {
    const ColumnDef* lastColumn = nullptr;
    std::vector<size_t> pendingMarkers;
    bool betweenPending = false;
    bool allowOrder = false;
  };

  void TypeMarker(size_t m, const ColumnDef* c) {
    MarkerInfo& mi = out_->markers[m];
    mi.sqlType = c->sqlType;
    mi.length = NormalisedLength(c->sqlType, c->length);
    mi.column = c->name;
  }

  void EmitMarker(ExprState& st) {
    BoundValue v;
    v.kind = BoundValue::Marker;
    v.marker = int(out_->markers.size());
    out_->markers.push_back(MarkerInfo());
    if (st.lastColumn) TypeMarker(out_->markers.size() - 1, st.lastColumn);
    else st.pendingMarkers.push_back(out_->markers.size() - 1);
    EmitParam(v);
  }

  // A literal, marker or number as a value. Records command values.
  bool EmitValueToken(size_t k, ExprState& st) {
    const Token& tk = t_[k];
    if (tk.type == T::Text || tk.type == T::NText) {
      BoundValue v;
      v.text = tk.text;
      NoteCommandValue(k);
      EmitParam(v);
      return true;
    }
    if (tk.type == T::Marker) {
      NoteCommandValue(k);
      EmitMarker(st);
      return true;
    }
    if (tk.type == T::Number) {
      Emit(tk.text);
      return true;
    }
    return false;
  }

  void NoteCommandValue(size_t k) {
    if (!out_->command || k < 2 || t_[k - 1].type != T::Op || t_[k - 1].text != "=" || t_[k - 2].type != T::Word)
      return;
    const ColumnDef* c = ResolveColumn(t_[k - 2].text);
    if (!c) return;
    if (Eq(c->name, "ACTSECURE") && out_->commandUser < 0) out_->commandUser = int(out_->params.size());
    if (Eq(c->name, "CLCMD") && out_->commandText < 0) out_->commandText = int(out_->params.size());
  }

  bool EmitParma(size_t* kp, ExprState& st) {
    size_t k = *kp + 1;  // at '('
    if (t_[k].type != T::LParen) return Fail("SYSTEM.PARMA needs (name, value, length)", k);
    ++k;
    if (t_[k].type != T::Text && t_[k].type != T::NText) return Fail("SYSTEM.PARMA name must be quoted", k);
    std::string name = t_[k].text;
    ++k;
    if (t_[k].type != T::Comma) return Fail("SYSTEM.PARMA needs (name, value, length)", k);
    ++k;
    if (t_[k].type != T::Text && t_[k].type != T::NText) return Fail("SYSTEM.PARMA value must be quoted", k);
    std::string value = t_[k].text;
    ++k;
    if (t_[k].type != T::Comma) return Fail("SYSTEM.PARMA needs (name, value, length)", k);
    ++k;
    if (t_[k].type != T::Number) return Fail("SYSTEM.PARMA length must be a number", k);
    ++k;
    if (t_[k].type != T::RParen) return Fail("SYSTEM.PARMA not closed", k);
    *kp = k;
    if (Eq(name, "NODELIST") && table_->nodeScoped() && value != "*ALL") {
      // The value names a node list (its members) or a single managed
      // system: the hub accepts either as a target.
      BoundValue v;
      v.text = value;
      Emit("\"ORIGINNODE\" IN (SELECT \"NODE\" FROM \"Q9SRV.TNODELST\" WHERE \"NODELIST\" =");
      EmitParam(v);
      sql() += " UNION ALL SELECT";
      EmitParam(v);
      sql() += ")";
    } else {
      Emit("1");
    }
    st.lastColumn = nullptr;
    return true;
  }

  // Emits the expression tokens [a, b).
  bool EmitExpression(size_t a, size_t b, ExprState& st) {
    int depth = 0;
    bool any = false;
    for (size_t k = a; k < b; ++k) {
      const Token& tk = t_[k];
      any = true;
      switch (tk.type) {
        case T::Text:
        case T::NText:
        case T::Marker:
        case T::Number:
          EmitValueToken(k, st);
          break;
        case T::Op:
          Emit(tk.text);
          break;
        case T::LParen:
          ++depth;
          Emit("(");
          break;
        case T::RParen:
          if (--depth < 0) return Fail("unbalanced ')'", k);
          sql() += ")";
          break;
        case T::Comma:
          sql() += ",";
          break;
        case T::Word: {
          const std::string& w = tk.text;
          if (Eq(w, "AND") || Eq(w, "OR")) {
            Emit(Upper(w));
            if (st.betweenPending && Eq(w, "AND")) {
              st.betweenPending = false;
            } else {
              st.lastColumn = nullptr;
              st.pendingMarkers.clear();
            }
          } else if (Eq(w, "BETWEEN")) {
            st.betweenPending = true;
            Emit("BETWEEN");
          } else if (Eq(w, "NOT") || Eq(w, "LIKE") || Eq(w, "IN") || Eq(w, "IS") || Eq(w, "NULL") ||
                     Eq(w, "ESCAPE")) {
            Emit(Upper(w));
          } else if (Eq(w, "DISTINCT") && k > a && t_[k - 1].type == T::LParen) {
            Emit("DISTINCT");  // COUNT(DISTINCT column)
          } else if (st.allowOrder && (Eq(w, "ASC") || Eq(w, "DESC"))) {
            Emit(Upper(w));
          } else if (Eq(w, "SYSTEM.PARMA")) {
            if (!EmitParma(&k, st)) return false;
          } else if (IsFunction(w) && t_[k + 1].type == T::LParen) {
            Emit(Upper(w));
          } else if (!IsKeyword(w)) {
            const ColumnDef* c = ResolveColumn(w);
            if (!c) return Fail("unknown column " + w + " in table " + table_->name, k);
            Emit(QuoteIdent(c->name));
            st.lastColumn = c;
            for (size_t m : st.pendingMarkers) TypeMarker(m, c);
            st.pendingMarkers.clear();
          } else {
            return Fail("unexpected word " + w, k);
          }
          break;
        }
        case T::Semi:
          return Fail("only one statement is accepted", k);
        case T::End:
          return Fail("unexpected end of statement", k);
      }
    }
    if (depth != 0) return Fail("unbalanced '('", b);
    if (!any) return Fail("an expression is expected", a);
    return true;
  }

  bool EmitWhere(size_t whereAt, size_t whereEnd) {
    ExprState st;
    if (whereAt != size_t(-1)) {
      if (whereAt + 1 >= whereEnd) return Fail("WHERE without a condition", whereAt);
      Emit("WHERE (");
      if (!EmitExpression(whereAt + 1, whereEnd, st)) return false;
      sql() += ")";
      if (Restricted()) {
        Emit("AND");
        EmitRestriction();
      }
    } else if (Restricted()) {
      Emit("WHERE");
      EmitRestriction();
    }
    return true;
  }

  OutputColumn OutputFor(size_t a, size_t b, const std::string& alias) {
    OutputColumn oc;
    if (b == a + 1 && t_[a].type == T::Word) {
      if (const ColumnDef* c = ResolveColumn(t_[a].text)) {
        oc.name = c->name;
        oc.sqlType = c->sqlType;
        oc.length = NormalisedLength(c->sqlType, c->length);
      }
    } else if (t_[a].type == T::Word && IsFunction(t_[a].text)) {
      oc.name = Upper(t_[a].text);
      const ColumnDef* inner = (b == a + 4 && t_[a + 2].type == T::Word) ? ResolveColumn(t_[a + 2].text) : nullptr;
      if (Eq(t_[a].text, "COUNT") || Eq(t_[a].text, "LENGTH")) {
        oc.sqlType = kTypeInteger;
        oc.length = 4;
      } else if (inner) {
        oc.sqlType = inner->sqlType;
        oc.length = NormalisedLength(inner->sqlType, inner->length);
      }
    } else {
      oc.name = "EXPR" + std::to_string(out_->output.size() + 1);
    }
    if (!alias.empty()) oc.name = alias;
    if (oc.name.size() > 30) oc.name.resize(30);
    return oc;
  }

  bool Select() {
    size_t k = 1;
    Emit("SELECT");
    if (Kw(k, "DISTINCT")) {
      Emit("DISTINCT");
      ++k;
    }
    size_t end = t_.size() - 1;
    size_t from = FindTop(k, end, {"FROM"});
    if (from == end) return Fail("SELECT without FROM", k);
    if (from == k) return Fail("empty select list", k);
    size_t tableEnd;
    if (!ParseTableClause(from + 1, &tableEnd)) return false;
    out_->command = IsCommandTable(*table_) && !out_->history;

    // Select list, item by item.
    size_t itemStart = k;
    int depth = 0;
    bool firstItem = true;
    for (size_t j = k; j <= from; ++j) {
      if (j < from && t_[j].type == T::LParen) ++depth;
      if (j < from && t_[j].type == T::RParen) --depth;
      if (j < from && !(depth == 0 && t_[j].type == T::Comma)) continue;
      size_t a = itemStart, b = j;
      itemStart = j + 1;
      if (a == b) return Fail("empty item in the select list", a);
      if (!firstItem) sql() += ",";
      firstItem = false;
      if (b == a + 1 && t_[a].type == T::Op && t_[a].text == "*") {
        bool firstCol = true;
        for (const ColumnDef* c : AllColumns()) {
          if (!firstCol) sql() += ",";
          firstCol = false;
          Emit(QuoteIdent(c->name));
          out_->output.push_back({c->name, c->sqlType, NormalisedLength(c->sqlType, c->length)});
        }
        continue;
      }
      std::string alias;
      if (b >= a + 3 && Kw(b - 2, "AS") && t_[b - 1].type == T::Word && !IsKeyword(t_[b - 1].text) &&
          t_[b - 1].text.find('.') == std::string::npos) {
        alias = t_[b - 1].text;
        b -= 2;
      }
      ExprState st;
      if (!EmitExpression(a, b, st)) return false;
      OutputColumn oc = OutputFor(a, b, alias);
      if (!alias.empty()) Emit("AS " + QuoteIdent(alias));
      out_->output.push_back(oc);
    }

    Emit("FROM");
    EmitTableName();

    k = tableEnd;
    size_t whereAt = size_t(-1), whereEnd = k;
    if (Kw(k, "WHERE")) {
      whereAt = k;
      whereEnd = FindTop(k + 1, end, {"GROUP", "ORDER", "LIMIT"});
      k = whereEnd;
    }
    if (!EmitWhere(whereAt, whereEnd)) return false;
    if (Kw(k, "GROUP")) {
      if (!Kw(k + 1, "BY")) return Fail("GROUP without BY", k + 1);
      size_t e = FindTop(k + 2, end, {"HAVING", "ORDER", "LIMIT"});
      Emit("GROUP BY");
      ExprState st;
      if (!EmitExpression(k + 2, e, st)) return false;
      k = e;
      if (Kw(k, "HAVING")) {
        e = FindTop(k + 1, end, {"ORDER", "LIMIT"});
        Emit("HAVING");
        ExprState hs;
        if (!EmitExpression(k + 1, e, hs)) return false;
        k = e;
      }
    }
    if (Kw(k, "ORDER")) {
      if (!Kw(k + 1, "BY")) return Fail("ORDER without BY", k + 1);
      size_t e = FindTop(k + 2, end, {"LIMIT"});
      Emit("ORDER BY");
      ExprState st;
      st.allowOrder = true;
      if (!EmitExpression(k + 2, e, st)) return false;
      k = e;
    }
    if (Kw(k, "LIMIT")) {
      if (t_[k + 1].type != T::Number) return Fail("LIMIT needs a number", k + 1);
      Emit("LIMIT " + t_[k + 1].text);
      k += 2;
      if ((Kw(k, "OFFSET") || t_[k].type == T::Comma) && t_[k + 1].type == T::Number) {
        Emit(t_[k].type == T::Comma ? ", " + t_[k + 1].text : "OFFSET " + t_[k + 1].text);
        k += 2;
      }
    }
    if (k != end) return Fail("unexpected " + (t_[k].text.empty() ? std::string("text") : t_[k].text), k);
    if (out_->command && out_->commandText < 0)
      return Fail("a command is read with CLCMD = command", tableEnd);
    return true;
  }

  bool CheckWritable(size_t k) {
    if (table_->view) return Fail("table " + table_->name + " is read only", k);
    return true;
  }

  bool Insert() {
    if (!Kw(1, "INTO")) return Fail("INSERT without INTO", 1);
    size_t k;
    if (!ParseTableClause(2, &k)) return false;
    if (!CheckWritable(2)) return false;
    std::vector<const ColumnDef*> cols;
    if (t_[k].type == T::LParen) {
      ++k;
      for (;;) {
        if (t_[k].type != T::Word || IsKeyword(t_[k].text)) return Fail("a column name is expected", k);
        const ColumnDef* c = ResolveColumn(t_[k].text);
        if (!c) return Fail("unknown column " + t_[k].text + " in table " + table_->name, k);
        for (const ColumnDef* o : cols)
          if (o == c) return Fail("column " + c->name + " given twice", k);
        cols.push_back(c);
        ++k;
        if (t_[k].type == T::Comma) {
          ++k;
          continue;
        }
        if (t_[k].type == T::RParen) {
          ++k;
          break;
        }
        return Fail("column list not closed", k);
      }
    } else {
      cols = AllColumns();
    }
    if (!Kw(k, "VALUES") || t_[k + 1].type != T::LParen) return Fail("VALUES ( ... ) expected", k);
    k += 2;
    Emit("INSERT INTO");
    EmitTableName();
    Emit("(");
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i) sql() += ",";
      Emit(QuoteIdent(cols[i]->name));
    }
    sql() += ")";
    Emit("VALUES (");
    size_t n = 0;
    for (;;) {
      if (n >= cols.size()) return Fail("more values than columns", k);
      ExprState st;
      st.lastColumn = cols[n];
      if (n) sql() += ",";
      if (t_[k].type == T::Op && (t_[k].text == "-" || t_[k].text == "+") && t_[k + 1].type == T::Number) {
        Emit(t_[k].text + t_[k + 1].text);
        k += 2;
      } else if (Kw(k, "NULL")) {
        Emit("NULL");
        ++k;
      } else if (EmitValueToken(k, st)) {
        ++k;
      } else {
        return Fail("a value (text, number or ?) is expected", k);
      }
      ++n;
      if (t_[k].type == T::Comma) {
        ++k;
        continue;
      }
      if (t_[k].type == T::RParen) {
        ++k;
        break;
      }
      return Fail("value list not closed", k);
    }
    sql() += ")";
    if (n != cols.size()) return Fail("fewer values than columns", k);
    if (t_[k].type != T::End) return Fail("unexpected " + t_[k].text, k);
    return true;
  }

  bool Update() {
    size_t k;
    if (!ParseTableClause(1, &k)) return false;
    if (!CheckWritable(1)) return false;
    if (!Kw(k, "SET")) return Fail("UPDATE without SET", k);
    ++k;
    size_t end = t_.size() - 1;
    size_t whereAt = FindTop(k, end, {"WHERE"});
    Emit("UPDATE");
    EmitTableName();
    Emit("SET");
    // Assignments: column = expression, separated by top-level commas.
    size_t a = k;
    bool first = true;
    int depth = 0;
    for (size_t j = k; j <= whereAt; ++j) {
      if (j < whereAt && t_[j].type == T::LParen) ++depth;
      if (j < whereAt && t_[j].type == T::RParen) --depth;
      if (j < whereAt && !(depth == 0 && t_[j].type == T::Comma)) continue;
      if (j == a) return Fail("an assignment is expected", a);
      if (t_[a].type != T::Word || t_[a + 1].type != T::Op || t_[a + 1].text != "=" || a + 2 >= j)
        return Fail("column = value expected", a);
      const ColumnDef* c = ResolveColumn(t_[a].text);
      if (!c) return Fail("unknown column " + t_[a].text + " in table " + table_->name, a);
      if (!first) sql() += ",";
      first = false;
      Emit(QuoteIdent(c->name) + " =");
      ExprState st;
      st.lastColumn = c;
      if (!EmitExpression(a + 2, j, st)) return false;
      a = j + 1;
    }
    if (!EmitWhere(whereAt == end ? size_t(-1) : whereAt, end)) return false;
    return true;
  }

  bool Delete() {
    if (!Kw(1, "FROM")) return Fail("DELETE without FROM", 1);
    size_t k;
    if (!ParseTableClause(2, &k)) return false;
    if (!CheckWritable(2)) return false;
    size_t end = t_.size() - 1;
    Emit("DELETE FROM");
    EmitTableName();
    if (k != end && !Kw(k, "WHERE")) return Fail("unexpected " + t_[k].text, k);
    return EmitWhere(k == end ? size_t(-1) : k, end);
  }

  bool RunInner() {
    // One statement: a trailing ';' is allowed, any other is refused.
    if (t_.size() >= 2 && t_[t_.size() - 2].type == T::Semi) t_.erase(t_.end() - 2);
    for (size_t k = 0; k < t_.size(); ++k)
      if (t_[k].type == T::Semi) return Fail("only one statement is accepted", k);
    if (t_[0].type == T::End) return Fail("empty statement", 0);
    if (Kw(0, "SELECT")) {
      out_->kind = StatementKind::Select;
      return Select();
    }
    if (Kw(0, "INSERT")) {
      out_->kind = StatementKind::Insert;
      return Insert();
    }
    if (Kw(0, "UPDATE")) {
      out_->kind = StatementKind::Update;
      return Update();
    }
    if (Kw(0, "DELETE")) {
      out_->kind = StatementKind::Delete;
      return Delete();
    }
    return Fail("only SELECT, INSERT, UPDATE and DELETE are accepted, not " + t_[0].text, 0);
  }
};

}  // namespace

bool IsCommandTable(const TableDef& table) {
  return strcasecmp(table.name.c_str(), "Q9SRV.CLACTRMT") == 0 || strcasecmp(table.name.c_str(), "Q9SRV.CLACTLCL") == 0;
}

bool Translate(const Schema& schema, const std::string& text, Translation* out, std::string* error) {
  *out = Translation();
  std::string err;
  if (text.find('\0') != std::string::npos) {
    *error = "statement holds a NUL character";
    return false;
  }
  std::vector<Token> tokens;
  if (!Tokenize(text, &tokens, &err)) {
    *error = err;
    return false;
  }
  Translator tr(schema, std::move(tokens), out);
  if (!tr.Run(&err)) {
    *error = err;
    *out = Translation();
    return false;
  }
  return true;
}

}  // namespace hubstore
