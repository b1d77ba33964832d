// The translator's parser: the dialect's grammar over the tokens of one
// statement (dialect_tokens.h), with the SQLite text written as each part
// is accepted (statement_text.h).
#include "hubstore/translator.h"

#include <strings.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hubstore/dialect_tokens.h"
#include "hubstore/statement_text.h"

namespace hubstore {
namespace {

// Parses a statement's tokens by the dialect's grammar and has the SQLite
// text written as it goes. The grammar is small and written out by hand:
// one statement on one table, expressions only of columns of that table,
// values, operators and the accepted functions.
class StatementTranslator {
 public:
  // The schema is held by reference and must outlive the translator. The last token must be of
  // kind End: the parser looks one or two tokens ahead and takes the last index as the end of the
  // statement. text_ writes into the same Translation as out_.
  StatementTranslator(const Schema& schema, std::vector<Token> tokens, Translation* out)
      : schema_(schema), tokens_(std::move(tokens)), out_(out), text_(out) {}

  // error is written only when the statement is refused; after success it keeps what it held.
  bool Translate(std::string* error) {
    bool ok = TranslateStatement();
    if (!ok) *error = error_;
    return ok;
  }

 private:
  const Schema& schema_;
  std::vector<Token> tokens_;
  Translation* out_;
  StatementText text_;
  std::string error_;

  // Table clause results.
  std::vector<std::string> targetNodes_;
  bool unresolvedHubTarget_ = false;  // "*HUB" named while the hub's node is unknown
  // Null until ParseTableClause has run. ResolveColumn and the writers use it without a check, so
  // the table clause has to be parsed before any column is looked up.
  const TableDef* table_ = nullptr;
  bool restrictedToNodes_ = false;  // the node restriction was written
  bool aggregated_ = false;         // DISTINCT, GROUP BY or an aggregate function: rows have no order of their own

  // Records the first refusal, at the token k.
  bool Refuse(const std::string& message, size_t k) {
    // A later refusal does not replace the first. The result is false in each case, so that a
    // caller can refuse and return in one statement; an index past the tokens is reported at
    // offset 0.
    if (error_.empty()) error_ = message + AtOffset(k < tokens_.size() ? tokens_[k].offset : 0);
    return false;
  }
  // Whether the token k is a text, national or not.
  bool IsText(size_t k) const {
    return tokens_[k].kind == TokenKind::Text || tokens_[k].kind == TokenKind::NationalText;
  }
  // Whether the token k is the word.
  bool IsWord(size_t k, const char* word) const {
    return tokens_[k].kind == TokenKind::Word && SameWord(tokens_[k].text, word);
  }

  // Index of the first top-level token at or after k (up to end) that is one
  // of the given words, or end.
  size_t FindTopLevelWord(size_t k, size_t end, std::initializer_list<const char*> words) const {
    // Words inside parentheses are passed over, so a clause is cut only at its own level. Callers
    // take a result equal to end as "not there".
    int depth = 0;
    for (size_t j = k; j < end; ++j) {
      if (tokens_[j].kind == TokenKind::OpenParen) ++depth;
      else if (tokens_[j].kind == TokenKind::CloseParen) --depth;
      else if (depth == 0 && tokens_[j].kind == TokenKind::Word)
        for (const char* w : words)
          if (SameWord(tokens_[j].text, w)) return j;
    }
    return end;
  }

  // The column a word names in the statement's table, or null. The word may
  // carry the table's name or its qualified name in front.
  const ColumnDef* ResolveColumn(const std::string& word) {
    std::string col = word, prefix;
    // The split is at the last dot because a table's full name has a dot of its own: XLZ.CPU.CPUID
    // gives the prefix XLZ.CPU and the column CPUID, and CPU.CPUID gives the prefix CPU. Both
    // prefixes fit the table XLZ.CPU.
    size_t dot = word.rfind('.');
    if (dot != std::string::npos) {
      col = word.substr(dot + 1);
      prefix = word.substr(0, dot);
      if (!SameWord(prefix, table_->name.c_str()) && !SameWord(prefix, table_->unqualifiedName().c_str()))
        return nullptr;
    }
    // WRITETIME is a column only when HISTORY() was given, so out_->history must be set by then.
    // The same member's address is returned each time, which lets callers compare columns by
    // pointer.
    if (out_->history && SameWord(col, "WRITETIME")) return &writeTimeColumn_;
    int idx = table_->columnIndex(col);
    return idx < 0 ? nullptr : &table_->columns[idx];
  }
  ColumnDef writeTimeColumn_{"WRITETIME", kTypeChar, 16, 0};

  // The columns in the order that '*' and an INSERT without a column list use. With history
  // WRITETIME comes first, so such an INSERT must give its value first.
  std::vector<const ColumnDef*> AllColumns() {
    std::vector<const ColumnDef*> cols;
    if (out_->history) cols.push_back(&writeTimeColumn_);
    for (const ColumnDef& c : table_->columns) cols.push_back(&c);
    return cols;
  }

  // Reads the table's name and then AT (...) and HISTORY (), in either order and each at most
  // once. A second one is not consumed: *end then points at it and the caller refuses it as
  // unexpected.
  bool ParseTableClause(size_t k, size_t* end) {
    if (tokens_[k].kind != TokenKind::Word || IsReservedWord(tokens_[k].text))
      return Refuse("a table name is expected", k);
    table_ = schema_.find(tokens_[k].text);
    if (!table_) return Refuse("unknown table " + tokens_[k].text, k);
    ++k;
    bool sawAt = false, sawHistory = false;
    for (;;) {
      if (IsWord(k, "AT") && tokens_[k + 1].kind == TokenKind::OpenParen && !sawAt) {
        sawAt = true;
        k += 2;
        for (;;) {
          if (!IsText(k)) return Refuse("AT lists node names in quotes", k);
          // "*HUB" is the hub's own node.
          std::string node = tokens_[k].text == "*HUB" && !schema_.hubNode.empty() ? schema_.hubNode : tokens_[k].text;
          // With the hub's node unknown there is no name to compare rows with, so "*HUB" sets the
          // flag and is not put among the target nodes.
          if (node == "*HUB") unresolvedHubTarget_ = true;
          else targetNodes_.push_back(node);
          ++k;
          if (tokens_[k].kind == TokenKind::Comma) {
            ++k;
            continue;
          }
          if (tokens_[k].kind == TokenKind::CloseParen) {
            ++k;
            break;
          }
          return Refuse("AT list not closed", k);
        }
        continue;
      }
      // The looks ahead stay within the tokens: k + 1 is read only when k is a word, and k + 2
      // only when k + 1 is a parenthesis, neither of which is the End token.
      if (IsWord(k, "HISTORY") && tokens_[k + 1].kind == TokenKind::OpenParen &&
          tokens_[k + 2].kind == TokenKind::CloseParen && !sawHistory) {
        sawHistory = true;
        k += 3;
        continue;
      }
      break;
    }
    // Set before any column is resolved or the table's name is written, since both depend on it.
    out_->history = sawHistory;
    out_->table = table_;
    if (sawHistory && table_->view) return Refuse("table " + table_->name + " has no history", k);
    *end = k;
    return true;
  }

  // Agent rows are restricted to the AT nodes, unless only the hub itself
  // was named: the hub answers for all of its nodes.
  bool NeedsNodeRestriction() const {
    // With the hub's node HUBNODE, AT ("*HUB") leaves only HUBNODE in the list and gives false. AT
    // ("*HUB", "DB01:DB") gives true, and the restriction then names both nodes.
    if (!table_->nodeScoped() || targetNodes_.empty() || unresolvedHubTarget_) return false;
    for (const std::string& n : targetNodes_)
      if (n != schema_.hubNode) return true;
    return false;
  }
  // The statement's table: its history table, or a command table's row.
  void WriteTableName() {
    // Only TranslateSelect sets out_->command, and it does so before it calls this.
    if (out_->command) {
      WriteCommandRow(text_, *table_);
      return;
    }
    text_.Word(QuoteIdentifier(out_->history ? table_->historyName() : table_->name));
  }

  // What an expression has met so far: a '?' takes its type and length
  // from the column it is compared with, before or after it.
  struct ExpressionContext {
    const ColumnDef* lastColumn = nullptr;  // the column the next value meets
    std::vector<size_t> untypedMarkers;     // markers still waiting for a column
    bool betweenPending = false;            // the next AND belongs to BETWEEN
    size_t noEscapeAfter = size_t(-1);      // the LIKE pattern after which PostgreSQL is told "no escape"
  };

  // The marker m takes the type and length of the column.
  void TypeMarkerFrom(size_t m, const ColumnDef* c) {
    MarkerInfo& mi = out_->markers[m];
    mi.sqlType = c->sqlType;
    // The length is normalised for the type in the same way as for output columns.
    mi.length = NormalisedLength(c->sqlType, c->length);
    mi.column = c->name;
  }

  // In CPUID = ? the column is known and the marker is typed at once. In ? = CPUID its index waits
  // in untypedMarkers until TranslateWordInExpression meets the column. A marker that meets no
  // column keeps the default MarkerInfo.
  void AddMarker(ExpressionContext& context) {
    BoundValue v;
    v.kind = BoundValue::Marker;
    // The number is taken before the push, so markers count from 0 in the order they stand in the
    // statement.
    v.marker = int(out_->markers.size());
    out_->markers.push_back(MarkerInfo());
    if (context.lastColumn) TypeMarkerFrom(out_->markers.size() - 1, context.lastColumn);
    else context.untypedMarkers.push_back(out_->markers.size() - 1);
    text_.Parameter(v);
  }

  // A literal, marker or number as a value. Records command values.
  bool TranslateValueToken(size_t k, ExpressionContext& context) {
    // Gives false for any other kind of token without recording a refusal, so that TranslateInsert
    // can word its own. A text becomes a parameter and does not appear in the SQL text; a number
    // is written there as it stands.
    const Token& token = tokens_[k];
    if (token.kind == TokenKind::Text || token.kind == TokenKind::NationalText) {
      BoundValue v;
      v.text = token.text;
      // Must come before text_.Parameter: it notes the present size of out_->params as the index
      // this value is about to take.
      NoteCommandValue(k);
      text_.Parameter(v);
      return true;
    }
    if (token.kind == TokenKind::Marker) {
      NoteCommandValue(k);
      AddMarker(context);
      return true;
    }
    if (token.kind == TokenKind::Number) {
      text_.Word(token.text);
      return true;
    }
    return false;
  }

  // Notes where the user and the text of a command will be found among the parameters. Only a
  // value directly behind "column =" counts, and the first one for each column is kept. With
  // nothing bound before, ACTSECURE = ? AND CLCMD = ? gives commandUser 0 and commandText 1.
  void NoteCommandValue(size_t k) {
    if (!out_->command || k < 2 || tokens_[k - 1].kind != TokenKind::Operator || tokens_[k - 1].text != "=" ||
        tokens_[k - 2].kind != TokenKind::Word)
      return;
    const ColumnDef* c = ResolveColumn(tokens_[k - 2].text);
    if (!c) return;
    if (SameWord(c->name, "ACTSECURE") && out_->commandUser < 0) out_->commandUser = int(out_->params.size());
    if (SameWord(c->name, "CLCMD") && out_->commandText < 0) out_->commandText = int(out_->params.size());
  }

  // Enters with *at on the word SYSTEM.PARMA and leaves it on the closing parenthesis, which the
  // loop in TranslateExpression then steps over. The length must be a number but is not used
  // further.
  bool TranslateParmaPredicate(size_t* at, ExpressionContext& context) {
    size_t k = *at + 1;  // at '('
    if (tokens_[k].kind != TokenKind::OpenParen) return Refuse("SYSTEM.PARMA needs (name, value, length)", k);
    ++k;
    if (!IsText(k)) return Refuse("SYSTEM.PARMA name must be quoted", k);
    std::string name = tokens_[k].text;
    ++k;
    if (tokens_[k].kind != TokenKind::Comma) return Refuse("SYSTEM.PARMA needs (name, value, length)", k);
    ++k;
    if (!IsText(k)) return Refuse("SYSTEM.PARMA value must be quoted", k);
    std::string value = tokens_[k].text;
    ++k;
    if (tokens_[k].kind != TokenKind::Comma) return Refuse("SYSTEM.PARMA needs (name, value, length)", k);
    ++k;
    if (tokens_[k].kind != TokenKind::Number) return Refuse("SYSTEM.PARMA length must be a number", k);
    ++k;
    if (tokens_[k].kind != TokenKind::CloseParen) return Refuse("SYSTEM.PARMA not closed", k);
    *at = k;
    // Only NODELIST on a table with nodes, and with a value other than *ALL, narrows the rows. Any
    // other parameter is written as a condition that is always true, so that the AND or OR around
    // it still has an operand; PostgreSQL takes no plain 1 as a condition, hence TRUE.
    if (SameWord(name, "NODELIST") && table_->nodeScoped() && value != "*ALL") {
      WriteNodeListTarget(text_, value);
      restrictedToNodes_ = true;
    } else {
      text_.Words("1", "TRUE");
    }
    // A marker behind the predicate must not take its type from a column in front of it.
    context.lastColumn = nullptr;
    return true;
  }

  // A word of an expression that starts at the token a: a keyword the
  // expression may hold, SYSTEM.PARMA, an accepted function or a column of
  // the statement's table; any other word is refused.
  bool TranslateWordInExpression(size_t* at, size_t a, ExpressionContext& context) {
    // One token is used up for each word, except for SYSTEM.PARMA, which moves *at to its closing
    // parenthesis.
    size_t k = *at;
    const std::string& w = tokens_[k].text;
    if (SameWord(w, "AND") || SameWord(w, "OR")) {
      text_.Word(Upper(w));
      // In CPUID BETWEEN ? AND ? this AND belongs to BETWEEN, so the column is kept and the second
      // marker takes its type as well.
      if (context.betweenPending && SameWord(w, "AND")) {
        context.betweenPending = false;
      } else {
        // AND or OR starts a new comparison. In ? = 1 AND CPUID = 2 the marker must stay untyped
        // and not take the type of CPUID from the second condition.
        context.lastColumn = nullptr;
        context.untypedMarkers.clear();
      }
    } else if (SameWord(w, "BETWEEN")) {
      context.betweenPending = true;
      text_.Word("BETWEEN");
    } else if (SameWord(w, "LIKE")) {
      // SQLite's LIKE ignores the case of ASCII letters and knows no escape
      // character unless one is given; PostgreSQL's ILIKE in the columns'
      // "C" collation does the same once told that there is none.
      text_.Words("LIKE", "ILIKE");
      // The addition goes directly behind the pattern, so it is made only where the pattern is a
      // single token. If the statement gives its own ESCAPE, that is written instead.
      const bool onePattern = IsText(k + 1) || tokens_[k + 1].kind == TokenKind::Marker;
      if (onePattern && !IsWord(k + 2, "ESCAPE")) context.noEscapeAfter = k + 1;
    } else if (SameWord(w, "NOT") || SameWord(w, "IN") || SameWord(w, "IS") || SameWord(w, "NULL") ||
               SameWord(w, "ESCAPE")) {
      text_.Word(Upper(w));
    } else if (SameWord(w, "DISTINCT") && k > a && tokens_[k - 1].kind == TokenKind::OpenParen) {
      text_.Word("DISTINCT");  // COUNT(DISTINCT column)
    } else if (SameWord(w, "SYSTEM.PARMA")) {
      if (!TranslateParmaPredicate(&k, context)) return false;
      *at = k;
    } else if (IsAcceptedFunction(w) && tokens_[k + 1].kind == TokenKind::OpenParen) {
      text_.Word(Upper(w));
    } else if (!IsReservedWord(w)) {
      const ColumnDef* c = ResolveColumn(w);
      if (!c) return Refuse("unknown column " + w + " in table " + table_->name, k);
      // The schema's spelling is written, quoted and without the table's prefix, which is enough
      // because a statement has one table.
      text_.Word(QuoteIdentifier(c->name));
      context.lastColumn = c;
      // Markers that stood before the column, as in ? = CPUID, get their type now.
      for (size_t m : context.untypedMarkers) TypeMarkerFrom(m, c);
      context.untypedMarkers.clear();
    } else {
      return Refuse("unexpected word " + w, k);
    }
    return true;
  }

  // Translates the expression tokens [a, b).
  bool TranslateExpression(size_t a, size_t b, ExpressionContext& context) {
    // Checks the words and the balance of parentheses, and passes operators and operands on in the
    // order they stand. A context belongs to one expression: callers make a new one, with the
    // target column set in advance where a value is stored into a column.
    int depth = 0;
    bool any = false;
    for (size_t k = a; k < b; ++k) {
      const Token& token = tokens_[k];
      any = true;
      switch (token.kind) {
        case TokenKind::Text:
        case TokenKind::NationalText:
        case TokenKind::Marker:
        case TokenKind::Number:
          // The result needs no check, as the four kinds listed here are the ones
          // TranslateValueToken accepts.
          TranslateValueToken(k, context);
          if (k == context.noEscapeAfter) text_.GluePostgres(" ESCAPE ''");
          break;
        case TokenKind::Operator:
          text_.Word(token.text);
          break;
        case TokenKind::OpenParen:
          ++depth;
          text_.Word("(");
          break;
        case TokenKind::CloseParen:
          // Refused as soon as the depth falls below zero, so ") (" does not pass although its
          // parentheses are equal in number. It also keeps a WHERE condition from closing the
          // parenthesis that TranslateWhere puts around it.
          if (--depth < 0) return Refuse("unbalanced ')'", k);
          text_.Glue(")");
          break;
        case TokenKind::Comma:
          text_.Glue(",");
          break;
        case TokenKind::Word:
          if (!TranslateWordInExpression(&k, a, context)) return false;
          break;
        case TokenKind::Semicolon:
          return Refuse("only one statement is accepted", k);
        case TokenKind::End:
          return Refuse("unexpected end of statement", k);
      }
    }
    if (depth != 0) return Refuse("unbalanced '('", b);
    if (!any) return Refuse("an expression is expected", a);
    return true;
  }

  // whereAt is size_t(-1) when the statement has no WHERE; the node restriction is then the whole
  // condition, if one is needed.
  bool TranslateWhere(size_t whereAt, size_t whereEnd) {
    ExpressionContext context;
    if (whereAt != size_t(-1)) {
      if (whereAt + 1 >= whereEnd) return Refuse("WHERE without a condition", whereAt);
      // The parentheses keep the condition together when the restriction is added. AND binds
      // tighter than OR, so A OR B AND node would let rows of other nodes through wherever A
      // holds.
      text_.Word("WHERE (");
      if (!TranslateExpression(whereAt + 1, whereEnd, context)) return false;
      text_.Glue(")");
      if (NeedsNodeRestriction()) {
        text_.Word("AND");
        WriteNodeRestriction(text_, targetNodes_);
        restrictedToNodes_ = true;
      }
    } else if (NeedsNodeRestriction()) {
      text_.Word("WHERE");
      WriteNodeRestriction(text_, targetNodes_);
      restrictedToNodes_ = true;
    }
    return true;
  }

  // Describes a select item that TranslateExpression has already accepted. It must run before the
  // item is added to out_->output, because the number in a made-up name comes from the size of
  // that list: a third item such as CPUID + 1 is named EXPR3.
  OutputColumn OutputColumnFor(size_t a, size_t b, const std::string& alias) {
    OutputColumn oc;
    if (b == a + 1 && tokens_[a].kind == TokenKind::Word) {
      if (const ColumnDef* c = ResolveColumn(tokens_[a].text)) {
        oc.name = c->name;
        oc.sqlType = c->sqlType;
        oc.length = NormalisedLength(c->sqlType, c->length);
      }
    } else if (tokens_[a].kind == TokenKind::Word && IsAcceptedFunction(tokens_[a].text)) {
      oc.name = Upper(tokens_[a].text);
      // A function of one plain column is exactly four tokens: the name, "(", the column and ")".
      // MAX(CPUID) therefore takes the type of CPUID, while MAX(CPUID + 1) is longer and keeps the
      // default type.
      const ColumnDef* inner =
          (b == a + 4 && tokens_[a + 2].kind == TokenKind::Word) ? ResolveColumn(tokens_[a + 2].text) : nullptr;
      // These two give a number whatever their argument is, so COUNT(*) needs no column to get its
      // type.
      if (SameWord(tokens_[a].text, "COUNT") || SameWord(tokens_[a].text, "LENGTH")) {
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
    // Only the reported name is cut to 30 bytes; the alias in the SQL text stays whole.
    if (oc.name.size() > 30) oc.name.resize(30);
    return oc;
  }

  // The table clause is parsed before the select list, though it stands behind it, because the
  // list's columns can be resolved only once the table is known. The text is still written in the
  // usual order.
  bool TranslateSelect() {
    size_t k = 1;
    text_.Word("SELECT");
    if (IsWord(k, "DISTINCT")) {
      text_.Word("DISTINCT");
      aggregated_ = true;
      ++k;
    }
    // The index of the End token, which bounds each search for a clause.
    size_t end = tokens_.size() - 1;
    size_t from = FindTopLevelWord(k, end, {"FROM"});
    if (from == end) return Refuse("SELECT without FROM", k);
    if (from == k) return Refuse("empty select list", k);
    // An aggregate in the list makes one row out of many, so WriteRowOrderForPostgres must not add
    // an order by row. The look at j + 1 reaches at most the word FROM.
    for (size_t j = k; j < from; ++j)
      if (tokens_[j].kind == TokenKind::Word && tokens_[j + 1].kind == TokenKind::OpenParen &&
          (SameWord(tokens_[j].text, "COUNT") || SameWord(tokens_[j].text, "MIN") || SameWord(tokens_[j].text, "MAX") ||
           SameWord(tokens_[j].text, "SUM") || SameWord(tokens_[j].text, "AVG")))
        aggregated_ = true;
    size_t tableEnd;
    if (!ParseTableClause(from + 1, &tableEnd)) return false;
    // Set before the list and the condition are translated, since NoteCommandValue and
    // WriteTableName both read it.
    out_->command = IsCommandTable(*table_) && !out_->history;
    if (!TranslateSelectList(k, from)) return false;
    text_.Word("FROM");
    WriteTableName();

    k = tableEnd;
    size_t whereAt = size_t(-1), whereEnd = k;
    if (IsWord(k, "WHERE")) {
      whereAt = k;
      whereEnd = FindTopLevelWord(k + 1, end, {"GROUP", "ORDER", "LIMIT"});
      k = whereEnd;
    }
    // Has to run before the rest of the clauses: it sets restrictedToNodes_, on which the row
    // order for PostgreSQL depends.
    if (!TranslateWhere(whereAt, whereEnd)) return false;
    if (!TranslateGroupOrderLimit(&k, end)) return false;
    // Each clause stops at the first token it does not know, so whatever is left over is refused
    // here.
    if (k != end) return Refuse("unexpected " + (tokens_[k].text.empty() ? std::string("text") : tokens_[k].text), k);
    // commandText is still negative if no CLCMD = value was met while the statement was
    // translated.
    if (out_->command && out_->commandText < 0)
      return Refuse("a command is read with CLCMD = command", tableEnd);
    return true;
  }

  // The select list [k, from), item by item.
  bool TranslateSelectList(size_t k, size_t from) {
    size_t itemStart = k;
    int depth = 0;
    bool firstItem = true;
    // j goes up to and including from, so that FROM closes the last item just as a comma closes
    // the others. Commas inside parentheses do not split: COUNT(CPUID), CPUID gives two items.
    for (size_t j = k; j <= from; ++j) {
      if (j < from && tokens_[j].kind == TokenKind::OpenParen) ++depth;
      if (j < from && tokens_[j].kind == TokenKind::CloseParen) --depth;
      if (j < from && !(depth == 0 && tokens_[j].kind == TokenKind::Comma)) continue;
      size_t a = itemStart, b = j;
      itemStart = j + 1;
      // Catches both a doubled comma and a comma right before FROM.
      if (a == b) return Refuse("empty item in the select list", a);
      if (!firstItem) text_.Glue(",");
      firstItem = false;
      if (!TranslateSelectItem(a, b)) return false;
    }
    return true;
  }

  // One item of the select list, the tokens [a, b): '*', or an expression
  // with its alias.
  bool TranslateSelectItem(size_t a, size_t b) {
    // Only a '*' that is a whole item means all columns; in COUNT(*) or a product it is an
    // operator of the expression. The names are written out one by one, so the text and
    // out_->output agree in number and order.
    if (b == a + 1 && tokens_[a].kind == TokenKind::Operator && tokens_[a].text == "*") {
      bool firstCol = true;
      for (const ColumnDef* c : AllColumns()) {
        if (!firstCol) text_.Glue(",");
        firstCol = false;
        text_.Word(QuoteIdentifier(c->name));
        out_->output.push_back({c->name, c->sqlType, NormalisedLength(c->sqlType, c->length)});
      }
      return true;
    }
    std::string alias;
    // At least one token must stand before AS, hence the three. If the last word is reserved or
    // holds a dot, AS is not cut off and remains part of the expression.
    if (b >= a + 3 && IsWord(b - 2, "AS") && tokens_[b - 1].kind == TokenKind::Word &&
        !IsReservedWord(tokens_[b - 1].text) && tokens_[b - 1].text.find('.') == std::string::npos) {
      alias = tokens_[b - 1].text;
      b -= 2;
    }
    // Each item gets a new context, so a marker does not take its type from a column of another
    // item.
    ExpressionContext context;
    if (!TranslateExpression(a, b, context)) return false;
    OutputColumn oc = OutputColumnFor(a, b, alias);
    if (!alias.empty()) text_.Word("AS " + QuoteIdentifier(alias));
    out_->output.push_back(oc);
    return true;
  }

  // A SELECT without ORDER BY: SQLite gives the rows in the order they came
  // (rowid), or, where the node restriction lets it walk the node index,
  // by node and then in the order they came. PostgreSQL is told the same
  // order, so that both answer alike.
  void WriteRowOrderForPostgres() {
    // PostgreSQL refuses to sort a SELECT DISTINCT or a grouped one by a column that is not in the
    // list or the grouping, so nothing is added for these.
    if (aggregated_ || table_->view || out_->command) return;
    std::string order = " ORDER BY ";
    // A restricted select ends in ORDER BY "ORIGINNODE", xsphub_row; on a history table
    // "WRITETIME" stands between the two.
    if (restrictedToNodes_) order += out_->history ? "\"ORIGINNODE\", \"WRITETIME\", " : "\"ORIGINNODE\", ";
    text_.GluePostgres(order + "xsphub_row");
  }

  // The items of ORDER BY, [a, b), separated by top-level commas. SQLite
  // sorts NULL first, PostgreSQL last: its text says where they go.
  bool TranslateOrderItems(size_t a, size_t b) {
    size_t start = a;
    int depth = 0;
    // As in the select list, j also takes the value b, so that the end of the clause closes the
    // last item.
    for (size_t j = a; j <= b; ++j) {
      if (j < b && tokens_[j].kind == TokenKind::OpenParen) ++depth;
      if (j < b && tokens_[j].kind == TokenKind::CloseParen) --depth;
      if (j < b && !(depth == 0 && tokens_[j].kind == TokenKind::Comma)) continue;
      if (j == start) return Refuse("an ORDER BY item is expected", j);
      if (start != a) text_.Glue(",");
      size_t itemEnd = j;
      bool descending = false;
      std::string direction;
      // ASC or DESC is cut off only when something stands before it; alone it would leave no
      // expression to sort by.
      if (itemEnd > start + 1 && (IsWord(itemEnd - 1, "ASC") || IsWord(itemEnd - 1, "DESC"))) {
        descending = IsWord(itemEnd - 1, "DESC");
        direction = descending ? "DESC" : "ASC";
        --itemEnd;
      }
      ExpressionContext context;
      if (!TranslateExpression(start, itemEnd, context)) return false;
      if (!direction.empty()) text_.Word(direction);
      // SQLite treats NULL as smaller than any other value, so it comes first in ascending order
      // and last in descending order.
      text_.GluePostgres(descending ? " NULLS LAST" : " NULLS FIRST");
      start = j + 1;
    }
    return true;
  }

  // GROUP BY (with HAVING), ORDER BY and LIMIT, from the token *at.
  bool TranslateGroupOrderLimit(size_t* at, size_t end) {
    // The clauses are taken in this fixed order, each one optional. *at moves to the first token
    // that was not used, and TranslateSelect refuses it unless it is the end.
    size_t k = *at;
    bool ordered = false;
    if (IsWord(k, "GROUP")) {
      aggregated_ = true;
      if (!IsWord(k + 1, "BY")) return Refuse("GROUP without BY", k + 1);
      size_t e = FindTopLevelWord(k + 2, end, {"HAVING", "ORDER", "LIMIT"});
      text_.Word("GROUP BY");
      ExpressionContext context;
      if (!TranslateExpression(k + 2, e, context)) return false;
      k = e;
      // HAVING is looked for only behind GROUP BY, where the search above has stopped at it.
      if (IsWord(k, "HAVING")) {
        e = FindTopLevelWord(k + 1, end, {"ORDER", "LIMIT"});
        text_.Word("HAVING");
        ExpressionContext havingContext;
        if (!TranslateExpression(k + 1, e, havingContext)) return false;
        k = e;
      }
    }
    if (IsWord(k, "ORDER")) {
      if (!IsWord(k + 1, "BY")) return Refuse("ORDER without BY", k + 1);
      size_t e = FindTopLevelWord(k + 2, end, {"LIMIT"});
      text_.Word("ORDER BY");
      ordered = true;
      if (!TranslateOrderItems(k + 2, e)) return false;
      k = e;
    }
    // Written before LIMIT, because ORDER BY has to come first in the text and because the limit
    // should cut the same rows in both databases.
    if (!ordered) WriteRowOrderForPostgres();
    if (IsWord(k, "LIMIT")) {
      // Only a literal number is taken; a marker is refused.
      if (tokens_[k + 1].kind != TokenKind::Number) return Refuse("LIMIT needs a number", k + 1);
      const std::string first = tokens_[k + 1].text;
      k += 2;
      // LIMIT 5, 10 skips 5 rows and gives 10, so PostgreSQL gets LIMIT 10 OFFSET 5. An OFFSET or
      // a comma without a number behind it is left for TranslateSelect to refuse.
      if ((IsWord(k, "OFFSET") || tokens_[k].kind == TokenKind::Comma) && tokens_[k + 1].kind == TokenKind::Number) {
        // "LIMIT offset, count" is SQLite's alone.
        if (tokens_[k].kind == TokenKind::Comma)
          text_.Words("LIMIT " + first + ", " + tokens_[k + 1].text, "LIMIT " + tokens_[k + 1].text + " OFFSET " + first);
        else
          text_.Word("LIMIT " + first + " OFFSET " + tokens_[k + 1].text);
        k += 2;
      } else {
        text_.Word("LIMIT " + first);
      }
    }
    *at = k;
    return true;
  }

  // Called after ParseTableClause, which sets table_; k only tells where the refusal points.
  bool CheckWritable(size_t k) {
    if (table_->view) return Refuse("table " + table_->name + " is read only", k);
    return true;
  }

  bool TranslateInsert() {
    if (!IsWord(1, "INTO")) return Refuse("INSERT without INTO", 1);
    size_t k;
    if (!ParseTableClause(2, &k)) return false;
    if (!CheckWritable(2)) return false;
    std::vector<const ColumnDef*> cols;
    if (tokens_[k].kind == TokenKind::OpenParen) {
      ++k;
      for (;;) {
        if (tokens_[k].kind != TokenKind::Word || IsReservedWord(tokens_[k].text))
          return Refuse("a column name is expected", k);
        const ColumnDef* c = ResolveColumn(tokens_[k].text);
        if (!c) return Refuse("unknown column " + tokens_[k].text + " in table " + table_->name, k);
        // A column has one address however it is spelled, so CPUID and CPU.CPUID in one list are
        // found to be the same.
        for (const ColumnDef* o : cols)
          if (o == c) return Refuse("column " + c->name + " given twice", k);
        cols.push_back(c);
        ++k;
        if (tokens_[k].kind == TokenKind::Comma) {
          ++k;
          continue;
        }
        if (tokens_[k].kind == TokenKind::CloseParen) {
          ++k;
          break;
        }
        return Refuse("column list not closed", k);
      }
    } else {
      cols = AllColumns();
    }
    if (!IsWord(k, "VALUES") || tokens_[k + 1].kind != TokenKind::OpenParen)
      return Refuse("VALUES ( ... ) expected", k);
    k += 2;
    text_.Word("INSERT INTO");
    WriteTableName();
    text_.Word("(");
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i) text_.Glue(",");
      text_.Word(QuoteIdentifier(cols[i]->name));
    }
    text_.Glue(")");
    text_.Word("VALUES (");
    size_t n = 0;
    for (;;) {
      // Checked before cols[n] is read, so a surplus value cannot reach past the list.
      if (n >= cols.size()) return Refuse("more values than columns", k);
      ExpressionContext context;
      // The value's column is known by its position, so a marker takes its type from there at
      // once.
      context.lastColumn = cols[n];
      if (n) text_.Glue(",");
      // A sign and its number are two tokens. They are written as one word, so "-" and "5" become
      // -5.
      if (tokens_[k].kind == TokenKind::Operator && (tokens_[k].text == "-" || tokens_[k].text == "+") &&
          tokens_[k + 1].kind == TokenKind::Number) {
        text_.Word(tokens_[k].text + tokens_[k + 1].text);
        k += 2;
      } else if (IsWord(k, "NULL")) {
        text_.Word("NULL");
        ++k;
      } else if (TranslateValueToken(k, context)) {
        ++k;
      } else {
        return Refuse("a value (text, number or ?) is expected", k);
      }
      ++n;
      if (tokens_[k].kind == TokenKind::Comma) {
        ++k;
        continue;
      }
      if (tokens_[k].kind == TokenKind::CloseParen) {
        ++k;
        break;
      }
      return Refuse("value list not closed", k);
    }
    text_.Glue(")");
    // A surplus was refused inside the loop, so a difference here means that values are missing.
    if (n != cols.size()) return Refuse("fewer values than columns", k);
    if (tokens_[k].kind != TokenKind::End) return Refuse("unexpected " + tokens_[k].text, k);
    return true;
  }

  bool TranslateUpdate() {
    size_t k;
    if (!ParseTableClause(1, &k)) return false;
    if (!CheckWritable(1)) return false;
    if (!IsWord(k, "SET")) return Refuse("UPDATE without SET", k);
    ++k;
    size_t end = tokens_.size() - 1;
    // Without a WHERE this equals end, which also closes the last assignment; further down it is
    // turned into the size_t(-1) that TranslateWhere expects.
    size_t whereAt = FindTopLevelWord(k, end, {"WHERE"});
    text_.Word("UPDATE");
    WriteTableName();
    text_.Word("SET");
    // Assignments: column = expression, separated by top-level commas.
    size_t a = k;
    bool first = true;
    int depth = 0;
    for (size_t j = k; j <= whereAt; ++j) {
      if (j < whereAt && tokens_[j].kind == TokenKind::OpenParen) ++depth;
      if (j < whereAt && tokens_[j].kind == TokenKind::CloseParen) --depth;
      if (j < whereAt && !(depth == 0 && tokens_[j].kind == TokenKind::Comma)) continue;
      if (j == a) return Refuse("an assignment is expected", a);
      // The first two tokens must be a word and "=", and a + 2 >= j means that nothing follows the
      // "=". Only the part behind it is translated as an expression.
      if (tokens_[a].kind != TokenKind::Word || tokens_[a + 1].kind != TokenKind::Operator ||
          tokens_[a + 1].text != "=" || a + 2 >= j)
        return Refuse("column = value expected", a);
      const ColumnDef* c = ResolveColumn(tokens_[a].text);
      if (!c) return Refuse("unknown column " + tokens_[a].text + " in table " + table_->name, a);
      if (!first) text_.Glue(",");
      first = false;
      text_.Word(QuoteIdentifier(c->name) + " =");
      ExpressionContext context;
      // In SET column = ? the marker takes the type of the column that is assigned. If another
      // column comes first in the expression, the marker takes that one's type.
      context.lastColumn = c;
      if (!TranslateExpression(a + 2, j, context)) return false;
      a = j + 1;
    }
    // The nodes named in AT limit an UPDATE here, with or without a WHERE of its own.
    if (!TranslateWhere(whereAt == end ? size_t(-1) : whereAt, end)) return false;
    return true;
  }

  // DELETE FROM XLZ.CPU AT ("WEB01:LZ") has no WHERE, yet TranslateWhere writes one with the node
  // restriction, so only the rows of that node go. With neither AT nor WHERE the text covers the
  // whole table.
  bool TranslateDelete() {
    if (!IsWord(1, "FROM")) return Refuse("DELETE without FROM", 1);
    size_t k;
    if (!ParseTableClause(2, &k)) return false;
    if (!CheckWritable(2)) return false;
    size_t end = tokens_.size() - 1;
    text_.Word("DELETE FROM");
    WriteTableName();
    if (k != end && !IsWord(k, "WHERE")) return Refuse("unexpected " + tokens_[k].text, k);
    return TranslateWhere(k == end ? size_t(-1) : k, end);
  }

  bool TranslateStatement() {
    // One statement: a trailing ';' is allowed, any other is refused.
    if (tokens_.size() >= 2 && tokens_[tokens_.size() - 2].kind == TokenKind::Semicolon)
      tokens_.erase(tokens_.end() - 2);
    // One trailing ';' has been taken out by now while End stayed last, so any that is left, such
    // as the first of ";;", separates or repeats a statement.
    for (size_t k = 0; k < tokens_.size(); ++k)
      if (tokens_[k].kind == TokenKind::Semicolon) return Refuse("only one statement is accepted", k);
    // A statement of blanks or of a single ';' comes down to the End token alone. The first token
    // is read without a check, so the list must hold at least End.
    if (tokens_[0].kind == TokenKind::End) return Refuse("empty statement", 0);
    if (IsWord(0, "SELECT")) {
      out_->kind = StatementKind::Select;
      return TranslateSelect();
    }
    if (IsWord(0, "INSERT")) {
      out_->kind = StatementKind::Insert;
      return TranslateInsert();
    }
    if (IsWord(0, "UPDATE")) {
      out_->kind = StatementKind::Update;
      return TranslateUpdate();
    }
    if (IsWord(0, "DELETE")) {
      out_->kind = StatementKind::Delete;
      return TranslateDelete();
    }
    return Refuse("only SELECT, INSERT, UPDATE and DELETE are accepted, not " + tokens_[0].text, 0);
  }
};

}  // namespace

// Compares the full name without regard to case; an unqualified name does not match.
bool IsCommandTable(const TableDef& table) {
  return strcasecmp(table.name.c_str(), "Q9SRV.CLACTRMT") == 0 || strcasecmp(table.name.c_str(), "Q9SRV.CLACTLCL") == 0;
}

// *out is emptied at the start and again after a refusal by the parser, which writes into it as it
// goes, so a caller never sees half a translation. On success *error is left as it was.
bool Translate(const Schema& schema, const std::string& text, Translation* out, std::string* error) {
  *out = Translation();
  std::string err;
  // A std::string can hold a NUL, but code that takes C strings would stop reading there, so the
  // statement is refused before it is cut into tokens.
  if (text.find('\0') != std::string::npos) {
    *error = "statement holds a NUL character";
    return false;
  }
  std::vector<Token> tokens;
  if (!Tokenize(text, &tokens, &err)) {
    *error = err;
    return false;
  }
  StatementTranslator translator(schema, std::move(tokens), out);
  if (!translator.Translate(&err)) {
    *error = err;
    *out = Translation();
    return false;
  }
  return true;
}

}  // namespace hubstore
